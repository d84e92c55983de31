// Stand-in for a database driver program: started by the database client as a
// local socket child through lib/ipc_info, it answers the driver request
// protocol from a SQLite file. It has its own reader and writer of every request
// and reply (only the byte-order helpers are shared with the client).
//
// The SQLite file is named by the argument of EXE_SYSTEM command 6 (${TSE}
// expanded). One SQLite table per dictionary table, named as on the wire, a
// column per dictionary column (arrays as <c>_1..<c>_n) and INTEGER _compnr.
// Layouts come from the installation's dictionary; with the switch "learn" they
// are learnt: the first request on a table is answered 513 and DD_INFO_TABLE
// gives the layout (512 and nothing learnt unless every column name is a plain
// name and every value lies inside the row at its type's width); otherwise a
// DD_INFO_TABLE is answered 512 when its columns or keys differ from the loaded
// layout. A combined column stands for its plain columns at every level.
//
// DBDRIVER_LOG names a log file: one line per request and reply, decoded and in hex,
// with the pid, each line appended in one write as soon as it is complete (the
// request's before its work, the reply's before the reply). DBDRIVER_COUNTS
// names a file of request counters by code (drivercounts.h), shared by the
// drivers that name it. DBDRIVER_SWITCHES holds switches separated by ',' (applied only when
// DBDRIVER_TARGET is unset or occurs in the program's argv[0], which begins
// with the driver's logical name):
//   learn          learn layouts through 513 and DD_INFO_TABLE
//   fail5          answer EXE_SYSTEM 5 with ret 511
//   ret=N@K        answer request number K (from 1) with ret N
//   retcode=N@C    answer every request of code C with ret N
//   refuse=N@K     answer request K with ret N without carrying it out (EXE_TBL_CNTR,
//                  EXE_DB_CNTR and EXE_UPDATE; other requests as ret=N@K); a refused
//                  commit fails as a database's does: its transaction is rolled back
//   sessionfaults  EXE_SESSION command 100 with "update=N" or "commit=N" arms the
//                  same refusal for the session's next EXE_UPDATE with rows or its
//                  next commit, "query=N" an error N for its next SQL_MESSAGE that
//                  executes or fetches a view (the view not run); "update=N@K" and
//                  "query=N@K" for the K-th such request from the arming (K from 1);
//                  "dieupdate=M" or "diecommit=M" has that request
//                  carried out and the driver end before its reply (M 1) or in the
//                  middle of it (M 2, as cutreply); a prefix "NAME:" aims the fault
//                  at drivers whose name begins with NAME (the others answer 0 and
//                  arm nothing); without the switch the command is refused with 215
//   att519=server  ATT_SERVER answered 519 until SEND_COMPNR (also =session)
//   dd513          answer the first EXE_ROW_CNTR of each table 513 with its entry
//   dd513always    answer every EXE_ROW_CNTR and every EXE_UPDATE 513, naming
//                  their tables (a driver that never takes the dictionaries)
//   fullrow        EXE_ROW_CNTR rows with _dlock (0) and _compnr behind the
//                  data: the table's whole row length
//   dd220          answer the first db-view message of each table 220 with its entry
//   dd220twice     the same for the first two messages
//   drop=K         close the connection and exit 0 after request K
//   exit=S         exit with status S before connecting
//   delay=MS       wait MS milliseconds before each reply
//   slowcommit=MS@N  carry out the driver's N-th commit (from 1), then wait MS
//                  milliseconds before its reply
//   exitafter=K    carry out request K, then exit with status 4 before its reply
//                  (a crash: nothing is closed)
//   cutreply=K     carry out request K, send the first half of its reply, then
//                  exit with status 4 (a crash in the middle of the reply)
//   busy=MS        wait up to MS milliseconds (default 2000) for another process's
//                  lock on the file; then 202
//   fsize=N        the program's file-size limit: N bytes (a full disk)
// EXE_SYSTEM command 1 carries the client's activity-log settings: the first
// starts the driver's own activity log (tlat_initiate), each is applied as
// run-time update commands, so the driver writes to the log the client names.
// SQL_MESSAGE carries db-view messages (dbv.cpp reads them whole): each view is
// compiled into one SQLite statement (sqlv.cpp: its tables joined, conditions,
// subqueries, input columns, grouping, order, company conditions) and stepped
// across the view's fetches, its rows sent in chunks of the view's set size
// (the compile and the prepared statement are kept for the next view of the
// same statement, kept.h);
// one-table DELETE and UPDATE views run at their exec request over the rows
// their WHERE picks, in the session's transaction (a value that does not fit
// 205, a key taken 100); a view it cannot compile (mixed types, a change of
// several tables, GROUP BY in a subquery, a pattern or an expression its
// functions refuse) gets error 304 naming it. Table actions create, clear and
// drop a table for a company and count its rows; a session's changes run in
// one SQLite transaction until its commit or abort, and another session's
// changes meanwhile get 202.
// Every statement sees what was committed before it began (and its session's
// own changes), while an open view goes on with the rows of the moment it
// began: see "The file is in WAL mode" below. Every other failure of SQLite is
// an error reply with its number (see "SQLite failures"), its text in the
// request log and the driver's log; a stored value that does not fit its
// column is 205 naming the table, the column and the row's key. Key 1 of every
// table is unique, as a database's primary key is: a table whose rows break it
// (a file not written by a driver) is refused with 100 naming the rows. Every
// end of the driver (DET_SERVER, the client gone, SIGTERM, SIGHUP, SIGINT, each
// unless ignored at its start, a request it cannot parse, "drop", a crash's
// emergency handlers) rolls back what no commit ended and closes the file,
// which leaves no write-ahead log behind.
// EXE_UPDATE bodies are decoded by the columns of each table's update store and
// applied in order in the session's transaction, one savepoint per request; the
// first failing record undoes the request and is named in the 520 reply. Body
// 00 00 applies the rows kept from a request answered 513. EXE_DB_CNTR: commit
// (1, 7), roll back (3, 8), begin (6), read-only until the end (2), test (5: 203
// with changes, 213 with only locks). Started under a name beginning with "audit"
// it is an audit driver: it keeps each record in table _audit of its file, and a
// commit answers its commit count, its pid, the time in seconds and, per table
// and company, the name, company, running number and last _audit rowid.
// What it cannot do gets an error reply; a request it cannot parse is logged and
// ends the program with status 3.
//
// This file is the driver's core; dbdriver_main.cpp is the program (a socket
// child) and dbdriver_lib.cpp the same driver as an in-process driver library.
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "byteorder.h"
#include "dates.h"
#include "dbdriver.h"
#include "dbv.h"
#include "drivercounts.h"
#include "fatal.h"
#include "kept.h"
#include "key1.h"
#include "sqlv.h"
#include "upd.h"
#include "install.h"
#include "ipc.h"
#include "log.h"
#include "qpd.h"
#include "resource.h"
#include "tlat.h"
#include "user.h"

namespace {

// ---- switches and log ---------------------------------------------------------

struct Switches {
  bool learn = false, fail5 = false, dd513 = false, dd220 = false, dd513_always = false, full_row = false;
  int dd220_times = 1;  // messages of each table answered 220
  int att519 = 0;  // 1 server, 2 session
  long drop_after = -1, exit_status = -1, delay_ms = 0, exit_after = -1, cut_reply = -1;
  long slow_commit_ms = 0, slow_commit_no = 0;  // wait before the reply of that commit
  long busy_ms = 2000;     // wait for another process's lock on the file
  long fsize = -1;         // file-size limit of the process (bytes), or none
  bool session_faults = false;  // EXE_SESSION command 100 arms refusals
  std::map<long, int> ret_at;    // request number -> ret
  std::map<int, int> ret_code;   // code -> ret
  std::map<long, int> refuse_at; // request number -> ret, nothing done
} sw;

int log_fd = -1;  // DBDRIVER_LOG, or -1
drivercounts::Counts* counts = nullptr;  // DBDRIVER_COUNTS, or null
pid_t counts_pid = 0;                    // the process enrolled in counts (again in a forked child)
long request_no;
int forced_ret = -1;  // ret given by a switch for the request in hand
int refused = -1;     // ret of a request refused by a switch before any work
// Deaths armed through EXE_SESSION command 100 (switch sessionfaults): the
// session's next EXE_UPDATE with rows, or its next commit, is carried out and
// the driver ends at its reply (1 before it, 2 in the middle of it).
std::map<int32_t, int> die_update, die_commit;
// Refusals armed through EXE_SESSION command 100 (switch sessionfaults): the
// session's next EXE_UPDATE with rows, or its next commit, gets this ret; a
// refused update or query waits for the request it names (left counts down).
struct Armed {
  int number = 0;
  int left = 1;
};
std::map<int32_t, Armed> refuse_update, refuse_query;
std::map<int32_t, int> refuse_commit;
// The armed refusal of the session whose turn has come (left reaches 0):
// its number, which is disarmed, or -1.
int take_armed(std::map<int32_t, Armed>& armed, int32_t sid) {
  auto it = armed.find(sid);
  if (it == armed.end() || --it->second.left > 0) return -1;
  const int n = it->second.number;
  armed.erase(it);
  return n;
}
int dying = 0;  // the way the reply in hand ends the driver, 0 for none
std::string driver_name;  // the program name the driver was started under
std::string hexbuf;  // bytes of the request or reply being logged (kept only with a log)

void parse_switches() {
  const char* s = getenv("DBDRIVER_SWITCHES");
  if (!s) return;
  std::string all = s;
  size_t start = 0;
  while (start <= all.size()) {
    size_t end = all.find(',', start);
    if (end == std::string::npos) end = all.size();
    std::string w = all.substr(start, end - start);
    start = end + 1;
    auto num = [&](const std::string& p) { return atol(w.c_str() + p.size()); };
    if (w == "learn") sw.learn = true;
    else if (w == "fail5") sw.fail5 = true;
    else if (w == "dd513") sw.dd513 = true;
    else if (w == "dd513always") sw.dd513_always = true;
    else if (w == "fullrow") sw.full_row = true;
    else if (w == "dd220") sw.dd220 = true;
    else if (w == "dd220twice") sw.dd220 = true, sw.dd220_times = 2;
    else if (w == "att519=server") sw.att519 = 1;
    else if (w == "att519=session") sw.att519 = 2;
    else if (!w.compare(0, 5, "drop=")) sw.drop_after = num("drop=");
    else if (!w.compare(0, 5, "exit=")) sw.exit_status = num("exit=");
    else if (!w.compare(0, 10, "exitafter=")) sw.exit_after = num("exitafter=");
    else if (!w.compare(0, 9, "cutreply=")) sw.cut_reply = num("cutreply=");
    else if (!w.compare(0, 6, "delay=")) sw.delay_ms = num("delay=");
    else if (!w.compare(0, 5, "busy=")) sw.busy_ms = num("busy=");
    else if (!w.compare(0, 6, "fsize=")) sw.fsize = num("fsize=");
    else if (w == "sessionfaults") sw.session_faults = true;
    else if (!w.compare(0, 11, "slowcommit=")) {
      size_t at = w.find('@');
      if (at != std::string::npos) {
        sw.slow_commit_ms = atol(w.c_str() + 11);
        sw.slow_commit_no = atol(w.c_str() + at + 1);
      }
    }
    else if (!w.compare(0, 4, "ret=")) {
      size_t at = w.find('@');
      if (at != std::string::npos) sw.ret_at[atol(w.c_str() + at + 1)] = atoi(w.c_str() + 4);
    } else if (!w.compare(0, 7, "refuse=")) {
      size_t at = w.find('@');
      if (at != std::string::npos) sw.refuse_at[atol(w.c_str() + at + 1)] = atoi(w.c_str() + 7);
    } else if (!w.compare(0, 8, "retcode=")) {
      size_t at = w.find('@');
      if (at != std::string::npos) sw.ret_code[atoi(w.c_str() + at + 1)] = atoi(w.c_str() + 8);
    }
  }
}

// The process id of the log lines, asked for again in a forked child.
pid_t log_pid = 0;
std::string log_prefix;  // "<pid> "
std::string log_text;    // the line being written: kept, so that a line allocates nothing

// Writes a whole line of the log in one write.
void log_write(const std::string& line) {
  const char* p = line.data();
  size_t n = line.size();
  while (n > 0) {
    const ssize_t w = write(log_fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= size_t(w);
  }
}

// One line: "<pid> <dir> <text> | <bytes in hex>", the bytes those of the
// request in hand (hexbuf), or of the reply.
void logline(const char* dir, std::string_view text, std::string_view bytes) {
  if (log_fd < 0) return;
  // Each byte's three characters, "XY ".
  static const auto hex3 = [] {
    std::array<std::array<char, 3>, 256> t{};
    const char* digits = "0123456789ABCDEF";
    for (int c = 0; c < 256; ++c) t[size_t(c)] = {digits[c >> 4], digits[c & 15], ' '};
    return t;
  }();
  if (!log_pid) {
    log_pid = getpid();
    log_prefix = std::to_string(log_pid) + " ";
  }
  const int saved = errno;
  std::string& line = log_text;
  line.assign(log_prefix).append(dir).append(" ").append(text).append(" | ");
  const size_t at = line.size();
  line.resize(at + bytes.size() * 3 + (bytes.empty() ? 1 : 0));
  char* p = &line[at];
  for (unsigned char c : bytes) {
    memcpy(p, hex3[c].data(), 3);
    p += 3;
  }
  line.back() = '\n';
  log_write(line);
  errno = saved;
  hexbuf.clear();
}
void logline(const char* dir, std::string_view text) { logline(dir, text, hexbuf); }

// A request that cannot be parsed: the program ends with status 3, the library
// stops answering, the parser fuzz target goes on with the next input.
using dbdriver::Malformed;

[[noreturn]] void malformed(const std::string& what) {
  logline("BAD", what);
  throw Malformed{};
}

// ---- reading a request (every byte is kept for the log, when there is one) ----

STREAM* in;
STREAM* out;

uint8_t get_u8() {
  int c = sgetc(in);
  if (c < 0) malformed("end of data inside a request");
  if (log_fd >= 0) hexbuf.push_back(char(c));
  return uint8_t(c);
}
int16_t get_i16() {
  uint8_t a = get_u8(), b = get_u8();
  return int16_t(a << 8 | b);
}
int32_t get_i32() {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = v << 8 | get_u8();
  return int32_t(v);
}
// The longest text of ATT_SERVER taken.
constexpr size_t kAttachText = 8192;

std::string get_text(size_t max, const char* what) {
  std::string s;
  for (;;) {
    uint8_t c = get_u8();
    if (!c) return s;
    if (s.size() == max) malformed(std::string(what) + " longer than " + std::to_string(max));
    s.push_back(char(c));
  }
}
std::string get_bytes(size_t n) {
  std::string s(n, '\0');
  if (n && sread_blok(&s[0], int32_t(n), in) != int32_t(n)) malformed("end of data inside a request");
  if (log_fd >= 0) hexbuf.append(s);
  return s;
}

// ---- writing a reply ------------------------------------------------------------

std::string reply;
void put_u8(int v) { reply.push_back(char(v)); }
void put_i16(int v) { put_u8(v >> 8); put_u8(v); }
void put_i32(int32_t v) { for (int i = 3; i >= 0; --i) put_u8(int(uint32_t(v) >> (8 * i))); }
void put_bytes(const std::string& s) { reply += s; }

void send_reply(const std::string& text) {
  if (sw.exit_after >= 0 && request_no >= sw.exit_after) {
    hexbuf.clear();
    logline("--", "exiting before the reply of request " + std::to_string(request_no));
    _exit(4);
  }
  if (sw.delay_ms > 0) usleep(useconds_t(sw.delay_ms) * 1000);
  hexbuf.clear();
  if (dying == 1) {
    logline("--", "exiting before the reply of request " + std::to_string(request_no) + " as armed");
    _exit(4);
  }
  if ((sw.cut_reply >= 0 && request_no >= sw.cut_reply) || dying == 2) {
    reply.resize(reply.size() / 2);
    logline("--", "exiting in the middle of the reply of request " + std::to_string(request_no), reply);
    swrite_blok(reply.data(), int32_t(reply.size()), out);
    sflush(out);
    _exit(4);
  }
  logline("<-", text, reply);
  swrite_blok(reply.data(), int32_t(reply.size()), out);
  sflush(out);
  reply.clear();
}

// ---- SQLite failures ---------------------------------------------------------------
//
// Every failure of SQLite other than a view the driver cannot compile (304) is
// an error reply with the number of the database error table that says what
// failed: busy past its wait 202, disk full 523, memory 501, an I/O error, a
// damaged or unreadable file 311, no permission 514, a constraint 100, anything
// else (a statement that no longer prepares, ...) 215. Its text goes to the
// request log and to the driver's log; a read never takes it for the end of
// the rows or for a missing table.

struct SqlFailure {
  int number;
  std::string text;
};

int error_number(int rc, int sys) {
  if (rc == SQLITE_IOERR_NOMEM) return 501;
  switch (rc & 0xFF) {
    case SQLITE_BUSY: case SQLITE_LOCKED: return 202;
    case SQLITE_FULL: return 523;
    case SQLITE_NOMEM: return 501;
    case SQLITE_IOERR: return sys == ENOSPC || sys == EFBIG || sys == EDQUOT ? 523 : 311;
    case SQLITE_CORRUPT: case SQLITE_NOTADB: case SQLITE_CANTOPEN: case SQLITE_PROTOCOL: return 311;
    case SQLITE_READONLY: case SQLITE_PERM: case SQLITE_AUTH: return 514;
    case SQLITE_CONSTRAINT: return 100;
    case SQLITE_TOOBIG: return 205;
    default: return 215;
  }
}

// A failure of this driver's reading or writing: into both logs.
void report_failure(int number, const std::string& text) {
  logline("--", "error " + std::to_string(number) + ": " + text);
#ifndef DBDRIVER_FUZZ
  log_mesg(__FILE__, __LINE__, "dbdriver", 0, "error %d: %s", number, text.c_str());
#endif
}

// Called at once after the failing call: when SQLite keeps no system error of
// an I/O failure (it does not for a failed write), errno still holds it.
SqlFailure sql_failure(sqlite3* c, int rc, const std::string& what) {
  const int now = errno;
  int sys = c ? sqlite3_system_errno(c) : 0;
  if (!sys && (rc & 0xFF) == SQLITE_IOERR) sys = now;
  std::string text = what + ": " + (c ? sqlite3_errmsg(c) : sqlite3_errstr(rc)) + " (SQLite " + std::to_string(rc);
  if (sys) text += ", " + std::string(strerror(sys));
  text += ")";
  const int number = error_number(rc, sys);
  report_failure(number, text);
  return {number, text};
}

[[noreturn]] void sql_throw(sqlite3* c, int rc, const std::string& what) { throw sql_failure(c, rc, what); }

// ---- tables ----------------------------------------------------------------------

struct Col {
  std::string name;
  int length = 0, offset = 0, type = 0, depth = 1;
};
struct Layout {
  std::vector<Col> cols;  // plain columns in offset order
  std::vector<std::vector<int>> keys;  // positions per key, key 1 first
  int data_length = 0;
  int nin = 0;  // references to this table
};

// The file is in WAL mode. Each session writes, and reads outside its views,
// through a connection of its own, opened at its first change (until then its
// reads outside its views go to a reader on which they see what was committed
// before they began, see use_for_reads): every statement there sees what was
// committed before it began and, inside the session's transaction, the
// session's own changes, which no other session sees. A SELECT view started
// outside the session's transaction steps on a reader connection, so that it
// goes on delivering the rows of the moment it began while the session's other
// statements see later commits. Views share a reader as long as nothing was
// committed since the reader's snapshot began (the file's data version, asked
// of the file's own connection, tells), else a view takes an idle reader or a
// new one. A view started inside the transaction steps on the session's
// connection; before the session changes anything more, commits or rolls back,
// and after every request outside a transaction, such a view reads the rest of
// its rows into memory (so that the session's connection never keeps an old
// snapshot). The file's own connection makes the indexes and holds the file
// open (its shared lock tells mksqlite that a driver uses the file). db is the
// connection of the request in hand. Without a file name (the fuzz target)
// every session shares db.
sqlite3* db;
sqlite3* file_db;
std::string db_path;
std::map<int32_t, sqlite3*> session_dbs;
// The readers, with the data version at which the snapshot of their running
// statements (or of their open read transaction) began.
std::map<sqlite3*, int64_t> readers;
// The readers that keep a read transaction open between their statements
// (begun by current_snapshot): while nothing is committed its snapshot is the
// file's current state, and a statement there takes no locks of its own.
std::set<sqlite3*> reading_readers;
constexpr size_t kMaxReaders = 32;  // beyond them a view reads the rest of its rows at once
std::map<sqlite3*, std::map<std::string, sqlite3_stmt*>> kept_statements;
// The statements of views that ended, for the next view of the same text on
// the same connection, and the views' compiled plans, for the next view of
// the same statement (kept.h); both forgotten at every change of the schema
// the driver makes (schema_changed).
constexpr size_t kMaxIdleStatements = 32, kMaxKeptPlans = 64;
kept::Statements idle_statements{kMaxIdleStatements};
kept::Plans kept_plans{kMaxKeptPlans};
std::map<std::string, Layout> layouts;
std::set<std::string> dd_asked;
std::map<int32_t, bool> sessions;
int32_t next_session = 1;
std::string compnr_env;
bool have_map = false;
std::map<std::string, std::map<int, int>> compnr_map;  // key -> logical -> physical

std::string lower_first(std::string name) {
  if (!name.empty()) name[0] = char(tolower(static_cast<unsigned char>(name[0])));
  return name;
}

int elem_width(const Col& c) { return c.depth ? c.length / c.depth : c.length; }

// The plain columns a column stands for: itself, or a combined column's parts
// through combined parts at every level (the dictionary refuses a table whose
// combined columns nest deeper than 16 levels).
void plain_columns(dd_column* c, std::vector<dd_column*>& out, int level = 0) {
  if (c->type != DDT_COMBINED) {
    out.push_back(c);
    return;
  }
  if (level >= 16) return;
  for (dd_column** p = c->parts; p && *p; ++p) plain_columns(*p, out, level + 1);
}

bool layout_from_dd(const std::string& name, Layout& out) {
  dd_table* t = ddtable(name.c_str());
  if (!t) return false;
  Layout l;
  for (int i = 0; i < t->ncols; ++i) {
    const dd_column& c = t->columns[i];
    if (c.type == DDT_COMBINED || (c.flags & DDC_EXCLUDED)) continue;
    const char* dot = strchr(c.name, '.');
    l.cols.push_back({dot ? dot + 1 : c.name, c.length, c.offset, c.type, c.depth ? c.depth : 1});
  }
  std::stable_sort(l.cols.begin(), l.cols.end(), [](const Col& a, const Col& b) { return a.offset < b.offset; });
  for (int k = 0; k < t->nkeys; ++k) {
    std::vector<int> pos;
    for (dd_column** p = t->keys[k].parts; p && *p; ++p) {
      std::vector<dd_column*> flat;
      plain_columns(*p, flat);
      for (dd_column* f : flat)
        for (size_t i = 0; i < l.cols.size(); ++i)
          if (l.cols[i].offset == f->offset) pos.push_back(int(i));
    }
    if (t->keys[k].keyno == 1) l.keys.insert(l.keys.begin(), pos);
    else l.keys.push_back(pos);
  }
  l.data_length = t->implicit_offset;
  l.nin = t->nin;
  out = l;
  return true;
}

const Layout* layout_of(const std::string& name) {
  auto it = layouts.find(name);
  if (it != layouts.end()) return &it->second;
  if (sw.learn) return nullptr;
  Layout l;
  if (!layout_from_dd(name, l)) return nullptr;
  return &(layouts[name] = l);
}

int physical_of(const std::string& table, int logical) {
  if (!have_map) return logical;
  for (size_t cut : {size_t(8), size_t(5), size_t(2)}) {
    auto it = compnr_map.find(table.substr(0, cut));
    if (it == compnr_map.end()) continue;
    auto j = it->second.find(logical);
    return j == it->second.end() ? logical : j->second;
  }
  return logical;
}

uint32_t be(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = v << 8 | p[i];
  return v;
}

// Binds one element of a key value for a typed comparison, or of a row
// written. A text is copied unless keep says that p outlasts every step of st
// before its next binding. A failed bind (SQLite's copy of a string not
// allocated) throws: the parameter would be NULL.
void bind_value(sqlite3_stmt* st, int idx, const Col& c, const uint8_t* p, bool keep = false) {
  const int w = elem_width(c);
  int rc = SQLITE_OK;
  switch (c.type) {
    case 1: case 11: rc = sqlite3_bind_int64(st, idx, p[0]); break;
    case 2: rc = sqlite3_bind_int64(st, idx, int16_t(be(p, 2))); break;
    case 3: case 7: case 8: case 9: case 10: case 12: rc = sqlite3_bind_int64(st, idx, int32_t(be(p, 4))); break;
    case 4: { float f; memcpy(&f, p, 4); rc = sqlite3_bind_double(st, idx, f); break; }
    case 5: { double d; memcpy(&d, p, 8); rc = sqlite3_bind_double(st, idx, d); break; }
    default: {
      const char* t = reinterpret_cast<const char*>(p);
      int n = w;
      while (n > 0 && t[n - 1] == ' ') --n;
      rc = sqlite3_bind_text(st, idx, t, n, keep ? SQLITE_STATIC : SQLITE_TRANSIENT);
    }
  }
  if (rc != SQLITE_OK) sql_throw(nullptr, rc, "binding a value");
}

// A stored value (a result column of a statement that reads rows whole) into
// its place in a row image; false when it does not fit its column, by the
// rules of sqlv::misfit (which says why), the place then left as it may be.
// The value is asked of the statement once.
bool store_value(uint8_t* p, const Col& c, sqlite3_value* val) {
  const int w = elem_width(c);
  const int kind = sqlite3_value_type(val);
  if (kind != SQLITE_NULL) {
    if (c.type == 6 || c.type == 14) {
      const auto* t = static_cast<const char*>(sqlite3_value_blob(val));
      size_t n = size_t(sqlite3_value_bytes(val));
      while (n > 0 && t[n - 1] == ' ') --n;
      if (n > size_t(w)) return false;
    } else if (kind != SQLITE_INTEGER && kind != SQLITE_FLOAT) {
      return false;
    } else if (c.type == 4 || c.type == 5) {
      const double d = sqlite3_value_double(val);
      if (c.type == 4 && std::isfinite(d) && std::fabs(d) > 3.4028234663852886e38) return false;
    } else {
      int64_t x;
      if (kind == SQLITE_FLOAT) {
        const double d = sqlite3_value_double(val);
        if (!(std::fabs(d) < 9.2e18) || d != std::trunc(d)) return false;
        x = int64_t(std::trunc(d));
      } else {
        x = sqlite3_value_int64(val);
      }
      const int n = w < 1 ? 4 : w;
      if (n < 8 && (n == 1 ? (x < 0 || x > 255) : (x < -(int64_t(1) << (8 * n - 1)) || x >= int64_t(1) << (8 * n - 1))))
        return false;
    }
  }
  switch (c.type) {
    case 1: case 11: p[0] = uint8_t(sqlite3_value_int64(val)); break;
    case 2: { uint32_t v = uint32_t(sqlite3_value_int64(val)); p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); break; }
    case 3: case 7: case 8: case 9: case 10: case 12: {
      uint32_t v = uint32_t(sqlite3_value_int64(val));
      for (int i = 3; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
      break;
    }
    case 4: { float f = float(sqlite3_value_double(val)); memcpy(p, &f, 4); break; }
    case 5: { double d = sqlite3_value_double(val); memcpy(p, &d, 8); break; }
    default: {
      memset(p, ' ', size_t(w));
      const void* b = sqlite3_value_blob(val);
      int n = sqlite3_value_bytes(val);
      if (b) memcpy(p, b, size_t(n < w ? n : w));
    }
  }
  return true;
}

std::string sql_col(const Col& c, int element) {
  return c.depth > 1 ? "\"" + c.name + "_" + std::to_string(element + 1) + "\"" : "\"" + c.name + "\"";
}

// One element of a key compared with a bound value, as its index orders it.
std::string key_equal(const Col& c, int element) {
  return sql_col(c, element) + (c.type == 6 || c.type == 14 ? " COLLATE RTRIM = ?" : " = ?");
}

// Every element of every column of a layout, in column order: the result
// columns of a statement that reads rows whole.
using Elements = std::vector<std::pair<const Col*, int>>;
Elements elements_of(const Layout& l) {
  Elements out;
  for (const Col& c : l.cols)
    for (int e = 0; e < c.depth; ++e) out.push_back({&c, e});
  return out;
}

// A stored value as the messages show it (strings at most 40 characters).
std::string shown_value(sqlite3_stmt* st, int idx, bool text) { return key1::shown(st, idx, text, 40); }

// The elements of key k, in the file's names (arrays as <column>_1 to <column>_n).
std::vector<key1::Part> key_parts(const Layout& l, size_t k) {
  std::vector<key1::Part> parts;
  for (int p : l.keys[k]) {
    const Col& col = l.cols[size_t(p)];
    for (int e = 0; e < col.depth; ++e)
      parts.push_back({sql_col(col, e), col.depth > 1 ? col.name + "_" + std::to_string(e + 1) : col.name,
                       col.type == 6 || col.type == 14});
  }
  return parts;
}

// Key 1 of a row as text, from the statement that read the row whole (its
// first element at result column first).
std::string key_text(const Layout& l, sqlite3_stmt* st, const Elements& order, int first) {
  if (l.keys.empty()) return "()";
  std::string out;
  for (int p : l.keys[0]) {
    const Col& c = l.cols[size_t(p)];
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i].first == &c)
        out += (out.empty() ? "" : ", ") + shown_value(st, first + int(i), c.type == 6 || c.type == 14);
  }
  return "(" + out + ")";
}

std::string column_name(const Col& c, int element) {
  return c.depth > 1 ? c.name + "[" + std::to_string(element + 1) + "]" : c.name;
}

// A stored value that does not fit its column: 205, naming the table, the
// column and the row's key.
SqlFailure misfit_failure(const std::string& table, const std::string& column, const std::string& key, int company,
                          const std::string& why) {
  const std::string text = "table " + table + ", column " + column + ", row with key " + key + " of company " +
                           std::to_string(company) + ": " + why;
  report_failure(205, text);
  return {205, text};
}

// The row image of a stored row read whole by st (its first element at result
// column first). A value that does not fit its column throws; nothing is cut.
std::string read_row(const std::string& table, const Layout& l, const Elements& order, sqlite3_stmt* st, int first,
                     int company) {
  std::string row(size_t(l.data_length), '\0');
  for (size_t i = 0; i < order.size(); ++i) {
    const Col& c = *order[i].first;
    const int idx = first + int(i);
    if (!store_value(reinterpret_cast<uint8_t*>(&row[0]) + c.offset + order[i].second * elem_width(c), c,
                     sqlite3_column_value(st, idx)))
      throw misfit_failure(table, column_name(c, order[i].second), key_text(l, st, order, first), company,
                           sqlv::misfit(c.type, elem_width(c), st, idx, true));
  }
  return row;
}

// ---- the file ---------------------------------------------------------------------
//
bool plain_name(const std::string& name);

// What a compiled or prepared statement depends on besides its values changed
// (a layout learnt, the company map, a table or index created, _dropped made):
// what is kept of earlier statements goes (defined with the equality reads).
void schema_changed();

// A SQLite table holds the rows of every company; a table dropped for a company
// is listed in "_dropped" until it is created again. The changes of a session
// run in one SQLite transaction, ended by its commit or abort (or its end); while
// it is open, changes of another session are refused with 202. A locked read
// (EXE_ROW_CNTR action 1) takes no lock of a row: SQLite locks the whole file
// for the first change only, so two sessions may both hold a locked read of one
// row until one of them changes something; the client's own rules on locked
// rows are not tested against this stand-in.

int32_t changing_session = 0;                     // the session whose transaction is open
std::map<std::pair<std::string, int>, int32_t> table_locks;  // (table, physical company) -> session

// The connection of the request in hand for a while.
struct Using {
  sqlite3* was;
  explicit Using(sqlite3* c) : was(db) { db = c; }
  ~Using() { db = was; }
  Using(const Using&) = delete;
  Using& operator=(const Using&) = delete;
};

sqlite3* connection() {
  if (!db) throw SqlFailure{510, "no database file is open"};
  return db;
}

void exec_sql(const std::string& sql) {
  sqlite3* c = connection();
  const int rc = sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) sql_throw(c, sqlite3_extended_errcode(c), sql.substr(0, sql.find(' ', 20)));
}

// For the ends of a failed change: nothing to report.
void try_sql(const std::string& sql) {
  if (db) sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// A statement of db kept prepared for the next call: reset, without bindings.
sqlite3_stmt* kept(const std::string& sql) {
  sqlite3* c = connection();
  sqlite3_stmt*& st = kept_statements[c][sql];
  if (!st) {
    const int rc = sqlite3_prepare_v3(c, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(st);
      st = nullptr;
      kept_statements[c].erase(sql);
      sql_throw(c, rc, "preparing a statement");
    }
  }
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  return st;
}

// One step: true with a row, false at the end; a failure throws.
bool step(sqlite3_stmt* st, const char* what = "reading") {
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sql_throw(sqlite3_db_handle(st), rc, what);
}

// Frees a kept statement's read of the file once it has been used.
struct Done {
  sqlite3_stmt* st;
  ~Done() {
    if (st) sqlite3_reset(st);
  }
};

// The equality reads let go of their statements on connection c (defined with them).
void forget_key_reads(sqlite3* c);

void close_connection(sqlite3* c) {
  if (!c) return;
  idle_statements.forget(c);
  for (auto& [sql, st] : kept_statements[c]) sqlite3_finalize(st);
  kept_statements.erase(c);
  forget_key_reads(c);
  // Every statement of it is gone by now: the close is complete here.
  sqlite3_close_v2(c);
}

enum ConnKind { kFileConn, kSessionConn, kReaderConn };

// Whether the file's header, read through the connection's own descriptor of
// it, says WAL mode (its read and write versions 2). After a read of the
// connection the header cannot leave WAL mode while the connection is open:
// that needs the file to itself, and the connection holds the log's shared lock.
bool in_wal_mode(sqlite3* c) {
  sqlite3_file* f = nullptr;
  unsigned char head[20];
  if (sqlite3_file_control(c, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || !f || !f->pMethods) return false;
  return f->pMethods->xRead(f, head, sizeof head, 0) == SQLITE_OK && head[18] == 2 && head[19] == 2;
}

sqlite3* open_connection(ConnKind kind) {
  sqlite3* c = nullptr;
  // Each connection is used by this thread only: no mutex of its own.
  const int rc = sqlite3_open_v2(db_path.c_str(), &c, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    const SqlFailure f = sql_failure(c, rc, "opening " + db_path);
    sqlite3_close(c);
    throw f;
  }
  sqlite3_extended_result_codes(c, 1);
  // Another session of this process holding a lock is never waited for (it
  // cannot let go while this one waits); another process's lock is, for a
  // while. The file's own connection only makes indexes, which can wait.
  sqlite3_busy_timeout(c, kind == kFileConn ? 0 : int(sw.busy_ms));
  sqlv::prepare_connection(c);
  return c;
}

// A reader that no view uses (none has its statement or tables there), taken
// out of the readers, or null (defined with the views).
sqlite3* take_unused_reader();

// Makes db the connection of session sid (opened on its first use: a reader
// that no view uses becomes it, else a new one).
void use_session(int32_t sid) {
  if (db_path.empty() || !file_db) return;
  if (!sessions.count(sid)) {
    db = file_db;
    return;
  }
  sqlite3*& c = session_dbs[sid];
  if (!c) c = take_unused_reader();
  if (!c) {
    try {
      c = open_connection(kSessionConn);
    } catch (const SqlFailure&) {
      session_dbs.erase(sid);
      db = nullptr;
      throw;
    }
  }
  db = c;
}

// Makes db the connection of a read of session sid outside its views (defined
// with the views).
void use_for_reads(int32_t sid);

// The file's data version: different after every commit (of this process or
// another). It is read without a lock from the header of the write-ahead log's
// index (the -shm file, mapped here; SQLite's WAL format documents it: two
// copies of 48 bytes, each with the change counter and the last frame, written
// by every commit, the second copy first), so that asking costs no system call;
// two copies that differ (a commit in progress) count as a change. Without the
// mapping the file's own connection is asked (PRAGMA data_version, a read
// transaction). -1 when neither can tell.
// The descriptor stays open while any connection is: closing a descriptor of
// the file would drop every lock this process holds on it, SQLite's included.
const uint32_t* wal_index = nullptr;
int wal_index_fd = -1;
constexpr size_t kWalIndexHeader = 96;
int64_t changes_seen = 0;  // a torn header: a version never seen before

void map_wal_index() {
  wal_index_fd = open((db_path + "-shm").c_str(), O_RDONLY | O_CLOEXEC);
  if (wal_index_fd < 0) return;
  struct stat st;
  if (fstat(wal_index_fd, &st) == 0 && size_t(st.st_size) >= kWalIndexHeader) {
    void* m = mmap(nullptr, kWalIndexHeader, PROT_READ, MAP_SHARED, wal_index_fd, 0);
    if (m != MAP_FAILED) wal_index = static_cast<const uint32_t*>(m);
  }
}

// After every connection of the file is closed.
void unmap_wal_index() {
  if (wal_index) munmap(const_cast<uint32_t*>(wal_index), kWalIndexHeader);
  wal_index = nullptr;
  if (wal_index_fd >= 0) close(wal_index_fd);
  wal_index_fd = -1;
}

int64_t data_version() {
  if (wal_index) {
    uint32_t a[12], b[12];
    for (int i = 0; i < 12; ++i) a[i] = __atomic_load_n(&wal_index[i], __ATOMIC_ACQUIRE);
    for (int i = 0; i < 12; ++i) b[i] = __atomic_load_n(&wal_index[12 + i], __ATOMIC_ACQUIRE);
    // Fields: version, unused, change counter, its "initialized" byte at byte
    // 12, ..., the last frame.
    uint8_t initialized = 0;
    memcpy(&initialized, reinterpret_cast<const uint8_t*>(a) + 12, 1);
    if (memcmp(a, b, sizeof a) != 0 || !initialized) return (int64_t(1) << 62) + ++changes_seen;
    return int64_t(a[2]) << 32 | a[4];
  }
  if (!file_db) return -1;
  Using on(file_db);
  try {
    sqlite3_stmt* st = kept("PRAGMA data_version");
    Done d{st};
    return step(st, "reading the data version") ? sqlite3_column_int64(st, 0) : -1;
  } catch (const SqlFailure&) {
    return -1;
  }
}

// What the schema and _dropped said at a data version, for the statements
// outside a session's transaction (inside one the session's own changes
// count): asked again after any commit, of this process or another. Only
// while the data version costs no read of the file.
struct SchemaSeen {
  int64_t version = -1;
  std::map<std::string, bool> tables;
  std::map<std::pair<std::string, int>, bool> present;  // (table, physical company)
} schema_seen;

bool schema_cache_usable() {
  if (!wal_index || !db || db == file_db) return false;
  auto own = session_dbs.find(changing_session);
  if (own != session_dbs.end() && own->second == db) return false;
  const int64_t v = data_version();
  if (v != schema_seen.version) schema_seen = SchemaSeen{v, {}, {}};
  return true;
}

bool sqlite_table_exists(const std::string& table) {
  const bool cache = schema_cache_usable();
  if (cache) {
    auto it = schema_seen.tables.find(table);
    if (it != schema_seen.tables.end()) return it->second;
  }
  sqlite3_stmt* st = kept("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
  Done d{st};
  sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
  const bool found = step(st, "reading the schema");
  if (cache) schema_seen.tables[table] = found;
  return found;
}

// The table exists for the physical company.
bool table_exists(const std::string& table, int phys) {
  const bool cache = schema_cache_usable();
  if (cache) {
    auto it = schema_seen.present.find({table, phys});
    if (it != schema_seen.present.end()) return it->second;
  }
  bool found = sqlite_table_exists(table);
  if (found && sqlite_table_exists("_dropped")) {
    sqlite3_stmt* st = kept("SELECT 1 FROM \"_dropped\" WHERE name = ? AND compnr = ?");
    Done d{st};
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, phys);
    found = !step(st, "reading _dropped");
  }
  if (cache) schema_seen.present[{table, phys}] = found;
  return found;
}

// Opens the session's transaction for a change: 0, or 202 while another
// session's is open, or the number of SQLite's failure. Views on the session's
// connection read the rest of their rows first.
void hold_session_views(int32_t sid);
int begin_change(int32_t sid) {
  if (changing_session != 0 && changing_session != sid) return 202;
  try {
    use_session(sid);
    if (!db) return 510;
    hold_session_views(sid);
    if (changing_session == sid) {
      // On some failures (an allocation in a change) SQLite rolls the whole
      // transaction back: the session's later changes would each go into the
      // file on its own. They are refused until the session ends its
      // transaction, whose commit then fails.
      if (sqlite3_get_autocommit(db))
        return sql_failure(nullptr, SQLITE_ABORT_ROLLBACK, "changing after SQLite rolled the transaction back on a failure")
            .number;
      return 0;
    }
    const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return sql_failure(db, sqlite3_extended_errcode(db), "beginning a change").number;
  } catch (const SqlFailure& f) {
    return f.number;
  }
  changing_session = sid;
  return 0;
}

// Ends the session's transaction (commit or roll back) and frees its locks: 0,
// or the number of a failed commit (the transaction is then rolled back).
int end_transaction(int32_t sid, bool commit) {
  for (auto it = table_locks.begin(); it != table_locks.end();)
    it = it->second == sid ? table_locks.erase(it) : std::next(it);
  if (changing_session != sid) return 0;
  changing_session = 0;
  sqlite3* const was = db;
  int r = 0;
  try {
    use_session(sid);
    hold_session_views(sid);
    if (commit && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
      r = sql_failure(db, sqlite3_extended_errcode(db), "committing").number;
  } catch (const SqlFailure& f) {
    r = f.number;
  }
  if ((!commit || r) && db && !sqlite3_get_autocommit(db)) try_sql("ROLLBACK");
  db = was;
  return commit ? r : 0;
}

// The indexes of a table's dictionary keys (key 1 unique), made once in the
// file: the company number first, strings blank-padded as the statements
// compare them. A table whose rows break key 1 (a file not written by a
// driver) gets no index of key 1: it is named in broken_key1 with the reason,
// and every request on it is refused (100) until its rows keep the key.
std::set<std::string> indexed;
std::map<std::string, std::string> broken_key1;
bool make_indexes(sqlite3* c, const std::string& table, const Layout& l);
bool indexes_present(sqlite3* c, const std::string& table, const Layout& l);
// Whether connection c sees what was committed: outside a transaction, or a
// reader whose kept read transaction began at the file's current data version.
bool sees_committed(sqlite3* c) {
  if (sqlite3_get_autocommit(c)) return true;
  auto it = readers.find(c);
  if (!reading_readers.count(c) || it == readers.end()) return false;
  const int64_t version = data_version();
  return version >= 0 && it->second == version;
}

void ensure_indexes(const std::string& table, const Layout& l) {
  if (indexed.count(table) || !plain_name(table)) return;
  // Indexes that the file has already (as the connection in hand sees what was
  // committed) are not made again: nothing changes, and the file's own
  // connection need not read the schema to find them.
  if (file_db && db && db != file_db && sees_committed(db) && indexes_present(db, table, l)) {
    indexed.insert(table);
    return;
  }
  sqlite3* c = file_db ? file_db : db;
  if (c && make_indexes(c, table, l)) {
    indexed.insert(table);
    schema_changed();
  }
}

// The name (without quotes) and the definition after it of the index of key k,
// or false for a key that gets none (no parts, or a part that is no plain name).
bool key_index(const std::string& table, const Layout& l, size_t k, std::string* name, std::string* on) {
  bool plain = !l.keys[k].empty();
  for (int p : l.keys[k]) plain &= plain_name(l.cols[size_t(p)].name);
  if (!plain) return false;
  *name = "lm_" + table + "_" + std::to_string(k + 1);
  *on = " ON \"" + table + "\" (" + key1::columns(key_parts(l, k)) + ")";
  return true;
}

// What breaks key 1 of a table: the first company and key value that more
// than one row holds, as the messages show them.
std::string key1_duplicate(sqlite3* c, const std::string& table, const Layout& l) {
  const std::vector<key1::Part> parts = key_parts(l, 0);
  const std::string text = key1::duplicate(c, table, parts, 40);
  return text.empty() ? "rows of table " + table + " hold the same key 1 (" + key1::names(parts) + ")" : text;
}

bool make_indexes(sqlite3* c, const std::string& table, const Layout& l) {
  bool all = true;
  std::string bare, on;
  for (size_t k = 0; k < l.keys.size(); ++k) {
    if (!key_index(table, l, k, &bare, &on)) continue;
    const std::string name = "\"" + bare + "\"";
    const int rc = sqlite3_exec(
        c, ((k == 0 ? "CREATE UNIQUE INDEX IF NOT EXISTS " : "CREATE INDEX IF NOT EXISTS ") + name + on).c_str(),
        nullptr, nullptr, nullptr);
    if (k == 0) {
      if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
        const std::string why = key1_duplicate(c, table, l);
        if (!broken_key1.count(table)) report_failure(100, why);
        broken_key1[table] = why;
      } else if (rc == SQLITE_OK) {
        broken_key1.erase(table);
      }
    }
    // A file that another session is writing gets its indexes later.
    if (rc != SQLITE_OK) all = false;
  }
  return all;
}

// The reason a table is refused: its rows break key 1 (see broken_key1), or
// nullptr.
const std::string* key1_broken(const std::string& table) {
  auto it = broken_key1.find(table);
  return it == broken_key1.end() ? nullptr : &it->second;
}

// Whether every index that make_indexes makes for the table is in the file,
// on that table, as c sees it. Any failure of SQLite here is only a no (the
// indexes are then made as ever), reported nowhere.
bool indexes_present(sqlite3* c, const std::string& table, const Layout& l) {
  static const std::string sql = "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ? AND tbl_name = ?";
  sqlite3_stmt*& st = kept_statements[c][sql];
  if (!st && sqlite3_prepare_v3(c, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    st = nullptr;
    kept_statements[c].erase(sql);
    return false;
  }
  std::string name, on;
  for (size_t k = 0; k < l.keys.size(); ++k) {
    if (!key_index(table, l, k, &name, &on)) continue;
    sqlite3_bind_text(st, 1, name.data(), int(name.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 2, table.data(), int(table.size()), SQLITE_STATIC);
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_ROW) return false;
  }
  return true;
}

// ---- requests --------------------------------------------------------------------

void missing_reply_entry(const std::string& name, int compnr) {
  std::string n = name;
  n.resize(8, ' ');
  put_bytes(n);
  put_i16(compnr);
}

bool plain_name(const std::string& name);
bool table_exists(const std::string& table, int phys);
bool sane_layout(const Layout& l);

// ---- references seen from the referenced row -------------------------------------
// The dictionary names every column of another table that refers to a table
// (its in-references, with their mode codes); the rows of those tables in this
// driver's file are looked at directly.

// The plain part columns of a column (a combined column stands for its parts).
std::vector<dd_column*> parts_of(dd_column* c) {
  std::vector<dd_column*> out;
  if (c) plain_columns(c, out);
  return out;
}

// A full column name of a reference record without its trailing blanks.
std::string trimmed(const char* name, size_t n) {
  std::string s(name, strnlen(name, n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

Col col_of(const dd_column* c) {
  const char* dot = strchr(c->name, '.');
  return {dot ? dot + 1 : c->name, c->length, c->offset, c->type, c->depth ? c->depth : 1};
}

// The out-reference of a referencing column, from its table's record.
const dd_from_ref* out_ref_named(const char* from) {
  const std::string name = trimmed(from, 18);
  dd_table* t = ddtable(name.substr(0, 8).c_str());
  for (int i = 0; t && i < t->nout; ++i)
    if (trimmed(t->out_refs[i].name, sizeof t->out_refs[i].name) == name) return &t->out_refs[i];
  return nullptr;
}

// Whether a row of the referencing column `from` holds the referenced row's
// value: 1 yes, 0 no (also when the referencing table is not in this file), -1
// a reference the dictionary cannot resolve. A failure of SQLite throws.
int refers_to(const char* from, int logical, const std::string& row) {
  const dd_from_ref* ref = out_ref_named(from);
  dd_column* src = ddcolumn(from);
  dd_column* dst = ref ? ddcolumn(trimmed(ref->ref_name, sizeof ref->ref_name).c_str()) : nullptr;
  if (!ref || !src || !dst) return -1;
  const std::vector<dd_column*> a = parts_of(src), b = parts_of(dst);
  if (a.empty() || a.size() != b.size()) return -1;
  const std::string table(from, strnlen(from, 8));
  const int phys = physical_of(table, logical);
  if (!plain_name(table) || !table_exists(table, phys)) return 0;
  std::string where = "\"_compnr\" = ?";
  for (dd_column* c : a) {
    const Col k = col_of(c);
    where += " AND " + key_equal(k, 0);
  }
  sqlite3_stmt* st = kept("SELECT 1 FROM \"" + table + "\" WHERE " + where + " LIMIT 1");
  Done d{st};
  sqlite3_bind_int64(st, 1, phys);
  for (size_t i = 0; i < b.size(); ++i) {
    const Col v = col_of(b[i]);
    if (size_t(v.offset + v.length) > row.size()) return -1;
    bind_value(st, int(i + 2), v, reinterpret_cast<const uint8_t*>(row.data()) + v.offset);
  }
  return step(st, "reading referencing rows") ? 1 : 0;
}

// The delete mode (kind 1) or update mode (kind 2) of a reference mode code.
int ref_kind_mode(int mode, int kind) { return kind == 1 ? (mode >> 5) & 7 : (mode >> 2) & 7; }

// Whether the row of table is still referenced: by a restricted reference of the
// kind (restricted_only) or by any reference. 1, 0, -1.
int still_referenced(const std::string& table, int logical, const std::string& row, int kind, bool restricted_only) {
  dd_table* t = ddtable(table.c_str());
  if (!t) return 0;  // no dictionary entry names a reference to it
  for (int i = 0; i < t->nin; ++i) {
    const dd_to_ref& r = t->in_refs[i];
    if (r.mode & 0x100) continue;  // handled only when the client asks for it
    if (restricted_only && ref_kind_mode(r.mode, kind) != 4) continue;
    const int f = refers_to(r.name, logical, row);
    if (f != 0) return f;
  }
  return 0;
}

// A reference counter of a row above 0: 1, 0, or -1 for a table without it.
int counter_in_row(const Layout& l, const std::string& row, const char* name) {
  for (const Col& c : l.cols)
    if (c.name == name) return int32_t(be(reinterpret_cast<const uint8_t*>(row.data()) + c.offset, 4)) > 0 ? 1 : 0;
  return -1;
}

// Names of the check codes of an equality read.
const char* check_name(int action) {
  switch (action) {
    case 3: return "check restricted references of a delete";
    case 4: return "check restricted references of an update";
    case 5: return "check delete counter";
    case 6: return "check update counter";
    case 7: return "check every reference of a delete";
    case 8: return "check every reference of an update";
    default: return nullptr;
  }
}

// The equality read of a table on key 1: its text, the key's elements with
// their offsets in the key, the result columns. Made once per layout (the
// layouts it points into stay until schema_changed forgets these).
struct KeyRead {
  std::string sql;
  std::vector<std::pair<const Col*, size_t>> binds;
  size_t key_bytes = 0;
  Elements order;
  // Its statement on the connection it was last used on (one of the kept
  // statements of that connection, reset after each use).
  sqlite3* conn = nullptr;
  sqlite3_stmt* st = nullptr;
};
std::map<std::string, KeyRead> key_reads;

// The kept statement of an equality read on the connection in hand.
sqlite3_stmt* key_read_statement(KeyRead& kr) {
  sqlite3* c = connection();
  if (kr.st && kr.conn == c) {
    if (sqlite3_stmt_busy(kr.st)) sqlite3_reset(kr.st);
    return kr.st;
  }
  kr.st = nullptr;
  kr.st = kept(kr.sql);
  kr.conn = c;
  return kr.st;
}

KeyRead& key_read(const std::string& table, const Layout& l) {
  auto it = key_reads.find(table);
  if (it != key_reads.end()) return it->second;
  KeyRead kr;
  std::string where = "\"_compnr\" = ?";
  for (int p : l.keys[0]) {
    const Col& c = l.cols[size_t(p)];
    for (int e = 0; e < c.depth; ++e) {
      where += " AND " + key_equal(c, e);
      kr.binds.push_back({&c, kr.key_bytes});
      kr.key_bytes += size_t(elem_width(c));
    }
  }
  kr.order = elements_of(l);
  std::string cols;
  for (auto& [c, e] : kr.order) cols += (cols.empty() ? "" : ", ") + sql_col(*c, e);
  kr.sql = "SELECT " + cols + " FROM \"" + table + "\" WHERE " + where + " LIMIT 1";
  return key_reads[table] = std::move(kr);
}

void forget_key_reads(sqlite3* c) {
  for (auto& [table, kr] : key_reads)
    if (kr.conn == c) kr.conn = nullptr, kr.st = nullptr;
}

void schema_changed() {
  kept_plans.clear();
  idle_statements.clear();
  key_reads.clear();
}

void exe_row_cntr() {
  const int32_t sid = get_i32();
  const std::string table = get_text(8, "table name");
  const int16_t compnr = get_i16();
  const int32_t action = get_i32();
  const uint16_t klen = uint16_t(get_i16());
  if (klen > 3072) malformed("key longer than 3072");
  const std::string key = get_bytes(klen);
  const char* check = check_name(action);
  if (log_fd >= 0) {
    char text[160];
    snprintf(text, sizeof text, "EXE_ROW_CNTR s_id %d table %s compnr %d action %d keylen %d%s%s", sid,
             table.c_str(), compnr, action, klen, check ? " " : "", check ? check : "");
    logline("->", text);
  }
  auto answer = [&](const std::string& row, int ret, const char* what) {
    if (forced_ret >= 0) ret = forced_ret;
    put_i16(int(row.size()));
    put_bytes(row);
    put_i32(ret);
    if (ret == 513) { put_i32(1); missing_reply_entry(table, compnr); }
    // The reply's line is made only for the log.
    send_reply(log_fd >= 0 ? std::string("EXE_ROW_CNTR ") + what + " ret " + std::to_string(ret) : std::string());
  };
  if (!sessions.count(sid)) return answer("", 518, "unknown session");
  if ((action < 0 || action > 1) && !check) return answer("", 215, "unknown action");
  const Layout* l = layout_of(table);
  if ((sw.dd513 && !dd_asked.count(table)) || (!l && sw.learn) || sw.dd513_always) {
    dd_asked.insert(table);
    return answer("", 513, "dictionary missing");
  }
  if (!l) return answer("", 506, "no such table");
  if (l->keys.empty()) return answer("", 103, "no key 1");
  const int phys = physical_of(table, compnr);
  std::string row;
  int f = 0;
  try {
    use_for_reads(sid);
    if (!plain_name(table) || !table_exists(table, phys)) return answer("", 506, "table not in the database");
    ensure_indexes(table, *l);
    if (key1_broken(table)) return answer("", 100, "key 1 not unique");
    KeyRead& kr = key_read(table, *l);
    if (kr.key_bytes > key.size()) return answer("", 102, "key too short");
    sqlite3_stmt* st = key_read_statement(kr);
    {
      Done d{st};
      sqlite3_bind_int64(st, 1, phys);
      for (size_t i = 0; i < kr.binds.size(); ++i)
        bind_value(st, int(i + 2), *kr.binds[i].first, reinterpret_cast<const uint8_t*>(key.data()) + kr.binds[i].second,
                   true);
      if (!step(st)) return answer("", 111, "no row");
      row = read_row(table, *l, kr.order, st, 0, phys);
      if (sw.full_row) {
        // The pseudo-columns behind the data: no delayed lock, the company asked for.
        row.append(4, '\0');
        row.push_back(char(uint16_t(compnr) >> 8));
        row.push_back(char(compnr));
      }
    }
    if (check) {
      if (action == 5 || action == 6) {
        f = counter_in_row(*l, row, action == 5 ? "Refcntd" : "Refcntu");
      } else {
        f = still_referenced(table, compnr, row, action == 3 || action == 7 ? 1 : 2, action == 3 || action == 4);
      }
    }
  } catch (const SqlFailure& e) {
    return answer("", e.number, "failed");
  }
  if (check) {
    if (f < 0) return answer("", 215, "references not readable");
    if (f > 0) return answer("", 605, "still referenced");
    return answer(row, 0, "row (not referenced)");
  }
  answer(row, 0, action ? "row (locked)" : "row");
}

void dd_info_table() {
  const int32_t sid = get_i32();
  std::string name = get_bytes(9);
  if (name[8] != 0) malformed("DD_INFO_TABLE name not terminated");
  name.resize(strlen(name.c_str()));
  const int np = get_i16(), nc = get_i16(), nk = get_i16(), nr = get_i16();
  const int compnr = get_i16(), nin = get_i16(), nout = get_i16(), flags = get_i16();
  if (np < 0 || np > 3072 || nc < 0 || nc > 3072 || nk < 0 || nk > 255 || nr < 0 || nin < 0 || nout < 0)
    malformed("DD_INFO_TABLE counts");
  Layout l;
  for (int i = 0; i < np; ++i) {
    Col c;
    c.name = get_text(17, "column name");
    c.length = uint16_t(get_i16());
    c.offset = uint16_t(get_i16());
    c.type = get_u8();
    get_u8();
    c.depth = get_u8();
    get_u8();
    get_u8();
    if (!c.depth) c.depth = 1;
    if (c.offset + c.length > l.data_length) l.data_length = c.offset + c.length;
    l.cols.push_back(c);
  }
  for (int i = 0; i < nc; ++i) {
    get_text(17, "column name");
    const int m = get_i16();
    if (m < 0 || m > 3072) malformed("combined parts");
    for (int j = 0; j < m; ++j) get_i16();
  }
  for (int k = 0; k < nk; ++k) {
    const int keyno = get_u8();
    get_u8();
    get_u8();
    const int m = get_i16();
    if (m < 0 || m > 3072) malformed("key parts");
    std::vector<int> pos;
    for (int j = 0; j < m; ++j) {
      int p = get_i16();
      if (p < 0 || p >= np) malformed("key part position");
      pos.push_back(p);
    }
    if (keyno == 1) l.keys.insert(l.keys.begin(), pos);
    else l.keys.push_back(pos);
  }
  for (int i = 0; i < nr; ++i) get_i16();
  for (int i = 0; i < nin; ++i) { get_text(40, "reference"); get_i16(); }
  l.nin = nin;
  for (int i = 0; i < nout; ++i) { get_text(40, "reference"); get_text(40, "reference"); get_i16(); }
  char text[160];
  snprintf(text, sizeof text, "DD_INFO_TABLE s_id %d table %s compnr %d columns %d keys %d flags %d", sid,
           name.c_str(), compnr, np, nk, flags);
  logline("->", text);
  std::string lower = name;
  if (!lower.empty()) lower[0] = char(tolower(static_cast<unsigned char>(lower[0])));
  int ret = 0;
  Layout known;
  if (!sw.learn) {
    // The loaded layout must agree with what the client sends.
    if (!layout_from_dd(lower, known) || known.data_length != l.data_length || known.cols.size() != l.cols.size())
      ret = 512;
    for (size_t i = 0; ret == 0 && i < l.cols.size(); ++i)
      if (known.cols[i].offset != l.cols[i].offset || known.cols[i].length != l.cols[i].length ||
          known.cols[i].type != l.cols[i].type || known.cols[i].name != l.cols[i].name)
        ret = 512;
    // And so must its keys, part by part.
    if (ret == 0 && known.keys != l.keys) ret = 512;
  } else {
    // A learned layout reaches SQL text and the row images: plain names only,
    // and every value inside the row at its type's width, as a loaded one.
    bool plain = true;
    for (const Col& c : l.cols) plain = plain && plain_name(c.name);
    if (!plain || !sane_layout(l)) {
      ret = 512;
    } else {
      layouts[lower] = l;
      schema_changed();
    }
  }
  if (forced_ret >= 0) ret = forced_ret;
  put_i32(ret);
  send_reply("DD_INFO_TABLE ret " + std::to_string(ret));
}

// ---- tables and transactions ----------------------------------------------------------
//
void run_bound(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind);

std::string sql_type(const Col& c) {
  if (c.type == 6 || c.type == 14) return "TEXT";
  if (c.type == 4 || c.type == 5) return "REAL";
  return "INTEGER";
}

// The table actions on the session's connection: 0 or an error number; a
// failure of SQLite throws.
int create_table(const std::string& table, const Layout& l, int phys) {
  if (table_exists(table, phys)) return 507;
  std::string cols;
  for (const Col& c : l.cols)
    for (int e = 0; e < c.depth; ++e) cols += sql_col(c, e) + " " + sql_type(c) + ", ";
  if (!sqlite_table_exists(table)) {
    exec_sql("CREATE TABLE \"" + table + "\" (" + cols + "\"_compnr\" INTEGER)");
    make_indexes(db, table, l);
    schema_changed();
  }
  if (sqlite_table_exists("_dropped"))
    run_bound("DELETE FROM \"_dropped\" WHERE name = ? AND compnr = ?", [&](sqlite3_stmt* st) {
      sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(st, 2, phys);
    });
  return 0;
}

int clear_rows(const std::string& table, int phys) {
  if (!table_exists(table, phys)) return 506;
  run_bound("DELETE FROM \"" + table + "\" WHERE \"_compnr\" = ?",
            [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, phys); });
  return 0;
}

// Table action clr_ref_cnt: the reference counters of the company's rows back to 0.
int clear_counters(const std::string& table, const Layout& l, int phys) {
  if (!table_exists(table, phys)) return 506;
  std::string set;
  for (const Col& c : l.cols)
    if (c.name == "Refcntd" || c.name == "Refcntu") set += (set.empty() ? "" : ", ") + sql_col(c, 0) + " = 0";
  if (set.empty()) return 215;  // a table without counters
  exec_sql("UPDATE \"" + table + "\" SET " + set + " WHERE \"_compnr\" = " + std::to_string(phys));
  return 0;
}

int drop_table(const std::string& table, int phys) {
  if (int r = clear_rows(table, phys)) return r;
  exec_sql("CREATE TABLE IF NOT EXISTS \"_dropped\" (name TEXT, compnr INTEGER)");
  schema_changed();
  run_bound("INSERT INTO \"_dropped\" VALUES (?, ?)", [&](sqlite3_stmt* st) {
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(st, 2, phys);
  });
  return 0;
}

// Table names reach SQL text only when they are plain names.
bool plain_name(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

void exe_tbl_cntr() {
  const int32_t sid = get_i32();
  const std::string table = get_text(8, "table name");
  const int16_t compnr = get_i16();
  const int32_t action = get_i32(), arg = get_i32(), seq = get_i32();
  char text[200];
  snprintf(text, sizeof text, "EXE_TBL_CNTR s_id %d table %s compnr %d action %#x arg %d seq %d", sid, table.c_str(),
           compnr, unsigned(action), arg, seq);
  logline("->", text);
  int32_t out_arg = arg;
  int ret = 0;
  const std::string lower = lower_first(table);
  const Layout* l = layout_of(lower);
  const int phys = physical_of(lower, compnr);
  const int code = action & 0xFF;
  try {
    if (refused >= 0) ret = refused;
    else if (!sessions.count(sid)) ret = 518;
    else if (!l) ret = sw.learn ? 513 : 506;
    else if (!plain_name(lower)) ret = 102;
    else if (use_for_reads(sid), !db) ret = 510;
    else if (code == 7) {
      // The lock is recorded; another session's lock on it is refused.
      auto it = table_locks.find({lower, phys});
      if (it != table_locks.end() && it->second != sid) ret = 113;
      else table_locks[{lower, phys}] = sid;
    } else if (code == 8) {
      if (!table_exists(lower, phys)) {
        ret = 506;
      } else {
        sqlite3_stmt* st = kept("SELECT count(*) FROM \"" + lower + "\" WHERE \"_compnr\" = ?");
        Done d{st};
        sqlite3_bind_int64(st, 1, phys);
        if (!step(st, "counting rows")) throw SqlFailure{215, "count(*) without a row"};
        out_arg = int32_t(sqlite3_column_int64(st, 0));
      }
    } else if (code == 4 || code == 5 || code == 6 || code == 9) {
      auto lock = table_locks.find({lower, phys});
      if (lock != table_locks.end() && lock->second != sid) ret = 113;
      else ret = begin_change(sid);
      if (ret == 0) ret = code == 4 ? create_table(lower, *l, phys) : code == 5 ? clear_rows(lower, phys)
                        : code == 6 ? drop_table(lower, phys) : clear_counters(lower, *l, phys);
    } else {
      ret = 215;  // not done by this driver
    }
  } catch (const SqlFailure& f) {
    ret = f.number;
  }
  if (forced_ret >= 0) ret = forced_ret;
  put_i32(out_arg);
  put_i32(ret);
  if (ret == 513) { put_i32(1); missing_reply_entry(lower, compnr); }
  send_reply("EXE_TBL_CNTR arg " + std::to_string(out_arg) + " ret " + std::to_string(ret));
}

void permission() {
  int roles = 0;
  for (;;) {
    const int len = uint16_t(get_i16());
    const std::string name = get_text(255, "role name");
    if (len != int(name.size()) + 1) malformed("role name length");
    if (name.empty()) break;
    ++roles;
    // Groups of entries, each ended by a NUL; one more NUL ends the role.
    for (std::string key = get_text(255, "permission key"); !key.empty(); key = get_text(255, "permission key")) {
      for (; !key.empty(); key = get_text(255, "permission key")) {
        get_i16();
        const int cl = uint16_t(get_i16());
        // The condition's length field is 16 bits wide: a condition of any length it carries is read.
        if (cl && int(get_text(65535, "condition").size()) != cl) malformed("condition length");
      }
    }
  }
  logline("->", "PERMISSION roles " + std::to_string(roles));
  put_i32(forced_ret >= 0 ? forced_ret : 0);
  send_reply("PERMISSION");
}

void send_compnr() {
  compnr_env = get_text(1024, "environment");
  const int32_t n = get_i32();
  if (n < 0 || n > 100000) malformed("SEND_COMPNR count");
  compnr_map.clear();
  for (int32_t i = 0; i < n; ++i) {
    const std::string key = get_text(254, "mapping key");
    // A key has at most one entry per 16-bit physical number, and an entry at
    // most the logical numbers its signed 16-bit count holds.
    const int32_t g = get_i32();
    if (g < 0 || g > 65536) malformed("SEND_COMPNR physical count");
    for (int32_t j = 0; j < g; ++j) {
      const int phys = get_i16();
      const int k = get_i16();
      if (k < 0) malformed("SEND_COMPNR logical count");
      for (int m = 0; m < k; ++m) compnr_map[key][get_i16()] = phys;
    }
  }
  have_map = true;
  schema_changed();
  logline("->", "SEND_COMPNR env '" + compnr_env + "' entries " + std::to_string(n));
  put_i32(forced_ret >= 0 ? forced_ret : 0);
  send_reply("SEND_COMPNR");
}

// ---- db views (SQL_MESSAGE) ---------------------------------------------------------
//
// A view's statement becomes one SQLite statement at its first fetch, which the
// fetches then step; new values (host variables, the company number, subquery
// results, input rows, allowed companies) or a break start it again: reset and
// bound anew, prepared again only when its text changed. The compile is kept
// for the next view of the same statement (kept_plans: with values of the same
// shape it takes the plan and binds the new values), and a close gives the
// prepared statement to the idle ones, for the next view of the same text on
// the same connection (a statement of temporary tables, or one whose step
// failed, is finalized). With input rows the statement runs once per row, in
// their order.

// The request's bytes for the db-view reader, through the logged byte reader.
class RequestReader : public dbv::Reader {
 public:
  uint8_t u8() override { return get_u8(); }
  std::string bytes(size_t n) override { return get_bytes(n); }
};

// The request's bytes, kept as they are read, so that a message can be read
// again from its start (on a deeper stack) without reading them twice.
class RecordingReader : public dbv::Reader {
 public:
  uint8_t u8() override {
    const uint8_t b = get_u8();
    seen_.push_back(char(b));
    return b;
  }
  std::string bytes(size_t n) override {
    std::string s = get_bytes(n);
    seen_ += s;
    return s;
  }
  const std::string& seen() const { return seen_; }

 private:
  std::string seen_;
};

// The bytes a RecordingReader kept, then the rest of the request.
class ReplayReader : public dbv::Reader {
 public:
  explicit ReplayReader(const std::string& kept) : kept_(kept) {}
  uint8_t u8() override { return at_ < kept_.size() ? uint8_t(kept_[at_++]) : get_u8(); }
  std::string bytes(size_t n) override {
    const size_t k = std::min(n, kept_.size() - at_);
    std::string s = kept_.substr(at_, k);
    at_ += k;
    if (k < n) s += get_bytes(n - k);
    return s;
  }

 private:
  const std::string& kept_;
  size_t at_ = 0;
};

struct View {
  int32_t sid = 0;
  uint32_t id = 0;
  std::unique_ptr<dbv::Statement> st;
  std::string key;  // its statement's bytes, the key of its kept plan (SELECT views)
  std::vector<dbv::Operand> hostvars, subq;  // by position
  bool has_input = false;
  std::vector<std::string> input;            // the input rows, expanded
  bool has_allowed = false;
  std::vector<int> allowed;
  int compnr = 0;
  uint32_t set_size = 0;  // rows per chunk asked for (0: the driver's own)
  // The cursor.
  sqlite3* conn = nullptr;  // the connection stmt is prepared on (and temps live on)
  sqlite3_stmt* stmt = nullptr;
  bool from_idle = false;  // stmt was an idle one and has not been stepped since
  bool failed = false;     // a step of stmt failed
  sqlv::Compiled plan;
  uint64_t plan_entry = 0;  // the kept plan that plan is a copy of (0: none)
  std::set<std::string> temps;  // temporary tables of value sets, on conn
  bool open = false, done = false;
  size_t input_at = 0;
  uint64_t delivered = 0;
  uint32_t chunks = 0;  // chunks sent since the statement began its rows
  bool has_pending = false;  // a row stepped ahead of the chunk that ended
  // Rows stepped after the last chunk went out, while the client read it (see
  // read_ahead): the next chunk's first rows, before the cursor steps on.
  std::deque<std::string> ahead;
  std::string pending;
  bool ended = false;  // the last chunk went out: a further fetch runs the view again
  // The rest of the rows, read before the session's connection moves on (see hold_view).
  bool held = false;
  std::deque<std::string> held_rows;
  bool has_held_error = false;
  SqlFailure held_error{0, ""};

  View() = default;
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() { finalize(); }
  void stop() {
    open = false;
    ended = false;
    has_pending = false;
    ahead.clear();
    held = false;
    held_rows.clear();
    has_held_error = false;
    if (stmt) sqlite3_reset(stmt);
  }
  void drop_temps() {
    for (const std::string& t : temps)
      sqlite3_exec(conn, ("DROP TABLE IF EXISTS temp.\"" + t + "\"").c_str(), nullptr, nullptr, nullptr);
    temps.clear();
  }
  // The statement goes to the idle ones, or is finalized.
  void release() {
    if (stmt && plan.sets.empty() && !failed) idle_statements.give(conn, plan.sql, stmt);
    else if (stmt) sqlite3_finalize(stmt);
    stmt = nullptr;
    from_idle = failed = false;
  }
  void finalize() {
    stop();
    release();
    drop_temps();
    plan = {};
    plan_entry = 0;
    conn = nullptr;
  }
  // Steps on the session's connection (not on a reader).
  bool on_session() const { return stmt && !readers.count(conn); }
};
std::map<uint32_t, std::unique_ptr<View>> views;
uint32_t next_view_id = 1;
// Without a set size of the client's, a view's first chunk holds 50 rows (or
// one row for each of its input rows, whose rows the client is most likely to
// read), and each later chunk twice as many as the one before, up to 800: a
// client that reads past a chunk reads on, and fewer exchanges carry its rows.
constexpr uint32_t kOwnSetSize = 50;
constexpr uint32_t kOwnSetMax = 800;

// The views of a session go with it (before its connection).
void drop_views_of(int32_t sid) {
  for (auto it = views.begin(); it != views.end();) it = it->second->sid == sid ? views.erase(it) : std::next(it);
}

std::vector<dbv::Column> columns_of(const Layout& l) {
  std::vector<dbv::Column> out;
  for (const Col& c : l.cols) out.push_back({c.name, c.type, c.offset, c.length, c.depth});
  return out;
}

sqlv::Companies companies_of_file() {
  sqlv::Companies co;
  co.physical = [](const std::string& t, int logical) { return physical_of(t, logical); };
  co.logical = [](const std::string& t) {
    std::vector<std::pair<int, int>> pairs;
    if (!have_map) return pairs;
    for (size_t cut : {size_t(8), size_t(5), size_t(2)}) {
      auto it = compnr_map.find(t.substr(0, cut));
      if (it == compnr_map.end()) continue;
      std::map<int, int> first;  // physical -> the smallest logical
      for (auto& [logical, phys] : it->second)
        if (!first.count(phys)) first[phys] = logical;
      for (auto& pr : first) pairs.push_back(pr);
      break;
    }
    return pairs;
  };
  co.dropped = sqlite_table_exists("_dropped");
  return co;
}

sqlv::Values values_of(const View& v) {
  sqlv::Values x;
  x.hostvars = &v.hostvars;
  x.subq = &v.subq;
  x.allowed = v.has_allowed ? &v.allowed : nullptr;
  x.compnr = v.compnr;
  return x;
}

// The tables of a view with their layouts (the caller has checked that each has one).
std::vector<sqlv::Table> tables_of(const dbv::Statement& st) {
  std::vector<sqlv::Table> out;
  for (const dbv::Table& t : st.tables) {
    const std::string name = lower_first(t.name);
    const Layout* l = layout_of(name);
    out.push_back({name, l ? columns_of(*l) : std::vector<dbv::Column>{}});
  }
  return out;
}

// Drops temporary tables of db.
void drop_temps(std::set<std::string>& temps) {
  for (const std::string& t : temps) try_sql("DROP TABLE IF EXISTS temp.\"" + t + "\"");
  temps.clear();
}

// Fills the temporary tables of a plan's large value sets on db; a failure of
// SQLite throws.
void fill_sets(const sqlv::Compiled& plan, std::set<std::string>& temps) {
  for (auto& [name, vals] : plan.sets) {
    const std::string t = "temp.\"" + name + "\"";
    exec_sql("CREATE TEMP TABLE IF NOT EXISTS \"" + name + "\" (v)");
    temps.insert(name);
    exec_sql("DELETE FROM " + t);
    for (const sqlv::Value& x : vals)
      run_bound("INSERT INTO " + t + " VALUES (?)", [&](sqlite3_stmt* st) {
        switch (x.kind) {
          case sqlv::Value::kInt: sqlite3_bind_int64(st, 1, x.i); break;
          case sqlv::Value::kReal: sqlite3_bind_double(st, 1, x.d); break;
          case sqlv::Value::kText: sqlite3_bind_text(st, 1, x.s.data(), int(x.s.size()), SQLITE_TRANSIENT); break;
          default: sqlite3_bind_null(st, 1); break;
        }
      });
  }
}

// Binds the parameters for the input row in hand: all of them, or with
// next_input those of the input row alone (the statement's next run with the
// same values besides).
void bind_view(View& v, bool next_input = false) {
  sqlite3_reset(v.stmt);
  if (!next_input) sqlite3_clear_bindings(v.stmt);
  const std::string* row = v.input_at < v.input.size() ? &v.input[v.input_at] : nullptr;
  if (!sqlv::bind(v.stmt, v.plan, row, next_input)) {
    const std::string why = "values not bound: " + std::string(sqlite3_errmsg(v.conn));
    report_failure(215, why);
    throw SqlFailure{215, why};
  }
}

// A failed step of a view's statement: the view's own failure (304, a function
// of the statement failed: a pattern that does not compile, a division by 0)
// or the file's.
SqlFailure view_step_failure(sqlite3* c, int rc, const std::string& what) {
  if (sqlv::function_failed()) return {304, sqlite3_errmsg(c)};
  return sql_failure(c, rc, what);
}

// Statements of views that this SQLite compiled once: when one fails to
// prepare again, that is the file's failure, not a view the driver cannot do.
std::set<std::string> compiled_views;

// A reader on which view v (or a statement of no view, v null) can start now:
// one whose running statements (other than v's) began at the current data
// version, or one without any, preferably v's last one; a new one (may_open)
// while there are fewer than kMaxReaders; else null. *fresh: no statement of
// it is running (its snapshot starts with v).
sqlite3* reader_for(const View* v, int64_t version, bool* fresh, bool may_open = true) {
  // The readers in their order, each with its data version and whether a
  // statement of another view runs there (at most kMaxReaders: on the stack).
  struct Reader {
    sqlite3* conn;
    int64_t at;
    bool running;
  };
  std::array<Reader, kMaxReaders> all;
  size_t n = 0;
  for (auto& [c, at] : readers) all[n++] = {c, at, false};
  auto find = [&](sqlite3* c) -> Reader* {
    for (size_t i = 0; i < n; ++i)
      if (all[i].conn == c) return &all[i];
    return nullptr;
  };
  for (auto& [id, u] : views)
    if (u && u.get() != v && u->stmt)
      if (Reader* r = find(u->conn); r && sqlite3_stmt_busy(u->stmt)) r->running = true;
  auto usable = [&](const Reader& r) { return !r.running || (version >= 0 && r.at == version); };
  const Reader* pick = nullptr;
  if (v)
    if (const Reader* r = find(v->conn); r && usable(*r)) pick = r;
  for (size_t i = 0; i < n && !pick; ++i)
    if (usable(all[i])) pick = &all[i];
  if (pick) {
    *fresh = !pick->running;
    return pick->conn;
  }
  if (may_open && readers.size() < kMaxReaders) {
    sqlite3* const opened = open_connection(kReaderConn);
    readers[opened] = version;
    *fresh = true;
    return opened;
  }
  *fresh = false;
  return nullptr;
}

void current_snapshot(sqlite3* c, int64_t version);

// A session reads outside its views through its own connection once it has
// one (its first change opens it); before that, outside its transaction,
// through a reader on which a statement started now sees what was committed
// before it began (reader_for), so that a session that only reads opens no
// connection of its own. A reader is opened for it only while there is none;
// without one to be had, its own connection is opened (or an unused reader
// becomes it), as many connections as a session of its own would have.
void use_for_reads(int32_t sid) {
  if (!db_path.empty() && file_db && sessions.count(sid) && changing_session != sid) {
    auto own = session_dbs.find(sid);
    if (own == session_dbs.end() || !own->second) {
      bool fresh = false;
      const int64_t version = data_version();
      if (sqlite3* r = reader_for(nullptr, version, &fresh, readers.empty())) {
        if (fresh) current_snapshot(r, version);
        db = r;
        return;
      }
    }
  }
  use_session(sid);
}

// Ends the read transaction a reader keeps open, if any.
void end_reading(sqlite3* c) {
  if (!reading_readers.erase(c)) return;
  if (!sqlite3_get_autocommit(c)) sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr);
}

sqlite3* take_unused_reader() {
  for (auto& [c, at] : readers) {
    bool used = false;
    for (auto& [id, u] : views) used = used || (u && u->conn == c);
    if (used) continue;
    sqlite3* const taken = c;
    readers.erase(taken);
    end_reading(taken);  // the session's changes begin their own transaction
    return taken;
  }
  return nullptr;
}

// Reader c, on which no statement runs, is about to start one that must see
// what was committed before it began (the file at data version version). Its
// read transaction stays open from statement to statement while that version
// lasts, so that a statement takes no locks of its own; after a commit (a new
// version) it is ended and begun again, and the next statement's first step
// takes the new snapshot. Without a known version every statement has its own
// read transaction, as SQLite makes it. A failure leaves the reader without a
// transaction of its own.
void current_snapshot(sqlite3* c, int64_t version) {
  for (sqlite3_stmt* st = sqlite3_next_stmt(c, nullptr); st; st = sqlite3_next_stmt(c, st))
    if (sqlite3_stmt_busy(st)) return;  // a running statement holds the snapshot (at this version)
  const bool open = reading_readers.count(c) && !sqlite3_get_autocommit(c);
  if (open && version >= 0 && readers[c] == version) return;
  end_reading(c);
  readers[c] = version;
  if (version < 0) return;
  if (sqlite3_exec(c, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) reading_readers.insert(c);
}

// The plan of a SELECT view for its values now: a kept one, or compiled (and
// kept); *entry the kept plan's number (0: none).
sqlv::Compiled plan_of(const View& v, const sqlv::Companies& co, const sqlv::Values& now, uint64_t* entry) {
  sqlv::Compiled plan;
  *entry = 0;
  if (!v.key.empty() && kept_plans.find(v.key, co.dropped, now, &plan, entry)) return plan;
  plan = sqlv::compile_select(*v.st, tables_of(*v.st), co, now, "lm_set" + std::to_string(v.id));
  if (!v.key.empty()) *entry = kept_plans.keep(v.key, co.dropped, now, plan);
  return plan;
}

// Prepares the view's plan on its connection. A text that never compiled is a
// view the driver cannot do (304); any other failure, and that of a text that
// compiled before (compiled_once: an idle statement's), is the file's.
void prepare_view(View& v, bool compiled_once) {
  const int rc = sqlite3_prepare_v3(v.conn, v.plan.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &v.stmt, nullptr);
  if (rc != SQLITE_OK) {
    const std::string why = sqlite3_errmsg(v.conn);
    sqlite3_finalize(v.stmt);
    v.stmt = nullptr;
    if ((rc & 0xFF) == SQLITE_ERROR && !compiled_once && !compiled_views.count(v.plan.sql)) throw dbv::Bad{why};
    sql_throw(v.conn, rc, "preparing the view's statement");
  }
  if (compiled_views.size() > 10000) compiled_views.clear();
  compiled_views.insert(v.plan.sql);
}

// Starts a SELECT view's cursor with its values in hand: on a reader outside
// the session's transaction, on the session's connection inside it.
void start(View& v) {
  sqlite3* target = nullptr;
  bool fresh = false;
  int64_t version = -1;
  if (!db_path.empty() && file_db && changing_session != v.sid) {
    version = data_version();
    target = reader_for(&v, version, &fresh);
  }
  if (!target) {
    use_session(v.sid);
    if (!db) throw SqlFailure{510, "no database file is open"};
    target = db;
  } else if (fresh) {
    // The view's own statement from its last run goes first: its snapshot is
    // not the one the view starts now.
    if (v.stmt && v.conn == target) sqlite3_reset(v.stmt);
    current_snapshot(target, version);
  }
  Using on(target);
  const sqlv::Companies co = companies_of_file();
  const sqlv::Values now = values_of(v);
  // A view whose kept plan serves its new values keeps its copy of that plan,
  // the parameters taken anew; else the plan is found or compiled.
  const bool same = v.plan_entry && !v.key.empty() && kept_plans.refresh(v.key, co.dropped, now, v.plan_entry, &v.plan);
  sqlv::Compiled plan;
  uint64_t entry = 0;
  if (!same) plan = plan_of(v, co, now, &entry);
  if (v.stmt && (v.conn != target || (!same && plan.sql != v.plan.sql))) v.release();
  if (v.conn && v.conn != target) v.drop_temps();
  v.conn = target;
  if (!same) {
    fill_sets(plan, v.temps);
    v.plan = std::move(plan);
    v.plan_entry = entry;
  }
  if (!v.stmt && v.plan.sets.empty()) {
    v.stmt = idle_statements.take(target, v.plan.sql);
    v.from_idle = v.stmt != nullptr;
  }
  if (!v.stmt) prepare_view(v, false);
  v.input_at = 0;
  v.delivered = 0;
  v.chunks = 0;
  v.has_pending = false;
  v.ahead.clear();
  v.done = v.st->has_incols && v.input.empty();  // no input row: no rows
  bind_view(v);
  v.open = true;
  // The reader's snapshot begins with this view's first step: at this version
  // or later (a later one only makes the reader look older than it is).
  if (fresh) readers[target] = version;
}

// A value of the view's row that does not fit its column: 205 naming the
// table, the column and the key of a row that holds the value (looked up in the
// view's own snapshot, while the statement still stands on the row).
SqlFailure view_misfit(View& v, const sqlv::Misfit& m) {
  const sqlv::Emit& e = v.plan.emit[m.emit];
  const std::string table = e.table >= 0 && size_t(e.table) < v.st->tables.size()
                                ? lower_first(v.st->tables[size_t(e.table)].name)
                                : "?";
  std::string column, key = "(not found)";
  for (const dbv::OutCol& o : v.st->outcols)
    if (o.number == e.number) column = o.name;
  int company = v.compnr;
  const Layout* l = layout_of(table);
  const Col* col = nullptr;
  for (size_t i = 0; l && i < l->cols.size(); ++i)
    if (l->cols[i].name == column) col = &l->cols[i];
  if (l && col && plain_name(table)) {
    const int element = m.result - e.first;
    column = column_name(*col, element);
    Elements keys;
    std::string cols = "\"_compnr\"";
    for (int p : l->keys.empty() ? std::vector<int>{} : l->keys[0])
      for (int x = 0; x < l->cols[size_t(p)].depth; ++x) {
        keys.push_back({&l->cols[size_t(p)], x});
        cols += ", " + sql_col(l->cols[size_t(p)], x);
      }
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT " + cols + " FROM \"" + table + "\" WHERE " + sql_col(*col, element) + " = ? LIMIT 1";
    if (sqlite3_prepare_v2(v.conn, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_bind_value(st, 1, sqlite3_column_value(v.stmt, m.result)) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      company = int(sqlite3_column_int64(st, 0));
      key.clear();
      for (size_t i = 0; i < keys.size(); ++i)
        key += (i ? ", " : "") + shown_value(st, int(i + 1), keys[i].first->type == 6 || keys[i].first->type == 14);
      key = "(" + key + ")";
    }
    sqlite3_finalize(st);
  }
  return misfit_failure(table, column, key, company, m.what);
}

// The next row of an open cursor appended to out as its items, after its
// entry number unless number is 0 (entries count from 1); or false at its end,
// out as it was. A failure of SQLite, or a value that does not fit its column,
// throws.
bool next_row(View& v, std::string& out, uint32_t number = 0) {
  if (!v.ahead.empty()) {
    if (number) dbv::put_u32(out, number);
    out.append(v.ahead.front());
    v.ahead.pop_front();
    return true;
  }
  if (v.held) {
    if (!v.held_rows.empty()) {
      if (number) dbv::put_u32(out, number);
      out.append(v.held_rows.front());
      v.held_rows.pop_front();
      return true;
    }
    if (v.has_held_error) {
      const SqlFailure f = v.held_error;
      v.stop();
      throw f;
    }
    v.done = true;
    return false;
  }
  for (;;) {
    if (v.done) return false;
    if (v.st->rds_full && v.delivered >= v.st->rds_full) {
      v.done = true;
      return false;
    }
    sqlv::clear_function_failure();
    const int rc = sqlite3_step(v.stmt);
    if (v.from_idle && rc != SQLITE_ROW && rc != SQLITE_DONE && (rc & 0xFF) == SQLITE_ERROR && !sqlv::function_failed()) {
      // An idle statement whose table changed under it since it was prepared:
      // prepared anew, as a new view's would be, so that a failure is the
      // prepare's.
      sqlite3_finalize(v.stmt);
      v.stmt = nullptr;
      v.from_idle = false;
      try {
        prepare_view(v, true);
      } catch (const SqlFailure&) {
        v.stop();
        throw;
      }
      bind_view(v);
      continue;
    }
    v.from_idle = false;
    if (rc == SQLITE_ROW) {
      try {
        if (number)
          sqlv::put_entry(out, number, v.plan, v.stmt);
        else
          sqlv::put_row(out, v.plan, v.stmt);
      } catch (const sqlv::Misfit& m) {
        const SqlFailure f = view_misfit(v, m);
        v.stop();
        throw f;
      }
      ++v.delivered;
      return true;
    }
    if (rc != SQLITE_DONE) {
      const SqlFailure f = view_step_failure(v.conn, rc, "reading the view's rows");
      v.failed = true;
      v.stop();
      throw f;
    }
    if (v.st->has_incols && v.input_at + 1 < v.input.size()) {
      ++v.input_at;
      bind_view(v, true);
      continue;
    }
    v.done = true;
    sqlite3_reset(v.stmt);
    return false;
  }
}

// A view part way through its rows on the session's connection reads the rest
// now and lets go of the connection's snapshot (a cursor keeps the rows of the
// moment it began, as it would on a driver with read consistency); a failure
// comes with the fetch that reaches it.
void hold_view(View& v) {
  if (!v.open || v.held || !v.stmt || !sqlite3_stmt_busy(v.stmt)) return;
  std::deque<std::string> rest;
  std::string items;
  bool failed = false;
  SqlFailure error{0, ""};
  try {
    for (items.clear(); next_row(v, items); items.clear()) rest.push_back(items);
  } catch (const SqlFailure& f) {
    failed = true;
    error = f;
  }
  if (v.stmt) sqlite3_reset(v.stmt);
  v.open = true;
  v.done = false;
  v.held = true;
  v.held_rows = std::move(rest);
  v.has_held_error = failed;
  v.held_error = error;
}

// Before the session changes anything more, commits or rolls back.
void hold_session_views(int32_t sid) {
  for (auto& [id, v] : views)
    if (v && v->sid == sid && v->on_session()) hold_view(*v);
}

// After a request: no session's connection keeps a snapshot outside its
// transaction.
void settle() {
  if (db_path.empty()) return;
  for (auto& [id, v] : views)
    if (v && v->on_session() && changing_session != v->sid) hold_view(*v);
}

// A socket child's client reads a chunk while the driver waits for its next
// request: the driver steps the next chunk's first rows meanwhile (at most
// kAheadRows), so that the two work at once. Rows stepped ahead are the ones
// the cursor would give next: a fetch takes them first, a hold reads on after
// them, and a stop drops them. The end of the rows or a failure makes the
// view held, as hold_view does, the failure coming with the fetch that reaches it.
constexpr size_t kAheadRows = 128;
bool reads_ahead = false;       // the program form (not the library form in the client)
uint32_t read_ahead_view = 0;   // the view whose chunk went out last, with more rows to come

void read_ahead(View& v, size_t want) {
  if (!v.open || v.held || !v.has_pending || !v.stmt || !v.ahead.empty()) return;
  std::deque<std::string> rows;
  std::string items;
  bool failed = false, ended = false;
  SqlFailure error{0, ""};
  try {
    while (rows.size() < want) {
      items.clear();
      if (!next_row(v, items)) {
        ended = true;
        break;
      }
      rows.push_back(items);
    }
  } catch (const SqlFailure& f) {
    failed = true;
    error = f;
  }
  if (!failed && !ended) {
    v.ahead = std::move(rows);
    return;
  }
  // next_row stopped the view on its failure (and reset it at its end): it is
  // held with the rows stepped, the pending row still first.
  if (v.stmt) sqlite3_reset(v.stmt);
  v.open = true;
  v.done = false;
  v.has_pending = true;
  v.held = true;
  v.held_rows = std::move(rows);
  v.has_held_error = failed;
  v.held_error = error;
}

// The next chunk of rows into out: its tag and the row store in stream form
// (the store's size and row count written in when its rows are in).
void next_chunk(View& v, size_t* count, std::string& out) {
  size_t want = v.set_size;
  if (!want) {
    want = std::max(size_t(kOwnSetSize) << std::min(v.chunks, 4u), v.st->has_incols ? v.input.size() : size_t(0));
    want = std::min(want, size_t(kOwnSetMax));
  }
  ++v.chunks;
  constexpr size_t kHead = 9;  // tag, bytes, rows
  out.assign(kHead, '\0');
  size_t n = 0;
  if (v.has_pending) {
    dbv::put_u32(out, uint32_t(++n));
    out.append(v.pending);
    v.has_pending = false;
  }
  // Each row goes into the chunk where it is written, behind its entry number.
  while (n < want && next_row(v, out, uint32_t(n + 1))) ++n;
  // One row ahead tells whether this chunk is the last.
  v.pending.clear();
  if (n == want && next_row(v, v.pending)) v.has_pending = true;
  const uint32_t bytes = uint32_t(out.size() - kHead);
  std::string head;
  dbv::put_u8(head, v.has_pending ? dbv::R_FETCH_CONT : dbv::R_FETCH_END);
  dbv::put_u32(head, bytes);
  dbv::put_u32(head, uint32_t(n));
  out.replace(0, kHead, head);
  if (!n) out.resize(5);  // an empty store: its size alone
  *count = n;
}

// Runs a DELETE or UPDATE view (defined with the row writers below).
struct ChangeFailure {
  int number;
  std::string text;
};
size_t run_change(int32_t sid, View& v);
std::map<std::string, int> dbv_dd_asked;  // view messages of a table answered 220 (switch dd220)

// Runs f on a thread with a stack of its own (kOwnStack bytes, taken as they
// are used) and waits for it; what f throws is thrown here. false when no
// thread could be made (f has not run).
constexpr size_t kOwnStack = size_t(64) << 20;
bool on_own_stack(const std::function<void()>& f) {
  struct Job {
    const std::function<void()>* f;
    std::exception_ptr thrown;
  } job{&f, nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t t;
  const bool made = pthread_attr_setstacksize(&attr, kOwnStack) == 0 &&
                    pthread_create(
                        &t, &attr,
                        [](void* p) -> void* {
                          auto* j = static_cast<Job*>(p);
                          try {
                            (*j->f)();
                          } catch (...) {
                            j->thrown = std::current_exception();
                          }
                          return nullptr;
                        },
                        &job) == 0;
  pthread_attr_destroy(&attr);
  if (!made) return false;
  pthread_join(t, nullptr);
  if (job.thrown) std::rethrow_exception(job.thrown);
  return true;
}

// The deepest statement the driver compiles: SQLite's own limit of an
// expression's depth. What the client nests deeper is read whole (on a stack
// of its own, dbv::kMaxDepth) and answered 304, as SQLite answers what it
// cannot compile.
constexpr int kCompiledDepth = 1000;
// Without a thread the process's stack reads this deep.
constexpr int kOwnStackless = 1000;
// What is read on the caller's stack before a stack of its own is taken.
constexpr int kOnCallerStack = 200;

void sql_message() {
  const uint32_t header_id = uint32_t(get_i32());
  const int32_t sid = get_i32();
  RecordingReader rd;
  dbv::Message m;
  std::string too_deep;
  try {
    auto read = [&](dbv::Reader& from, int max_depth) {
      m = dbv::read_message(from, max_depth);
      if (m.nesting > kCompiledDepth) {
        too_deep = "statement nested " + std::to_string(m.nesting) + " levels deep, deeper than the " +
                   std::to_string(kCompiledDepth) + " it compiles";
        m.statement.reset();  // freed on the stack that holds its depth
      }
    };
    // Most messages nest a few levels: they are read on the caller's stack. One
    // nested deeper is read again from its start on a stack of its own (a
    // thread for each message would cost more than the rest of a fetch).
    try {
      read(rd, kOnCallerStack);
    } catch (const dbv::Bad& b) {
      if (!b.too_deep) throw;
      ReplayReader again(rd.seen());
      if (!on_own_stack([&] { read(again, dbv::kMaxDepth); })) read(again, kOwnStackless);
    }
  } catch (const dbv::Bad& b) {
    malformed("SQL_MESSAGE " + b.what);
  }
  if (log_fd >= 0)
    logline("->", "SQL_MESSAGE view " + std::to_string(header_id) + " s_id " + std::to_string(sid) + " " +
                      dbv::describe(m));
  for (uint32_t id : m.breaks)
    if (auto it = views.find(id); it != views.end()) it->second->stop();
  for (uint32_t id : m.closes) views.erase(id);

  uint32_t id = header_id;
  std::unique_ptr<View> fresh;
  View* v = nullptr;
  std::string error;
  int errnum = 304;
  const bool own_parts = m.statement || m.action || m.has_nr_rows || m.has_compnr || !m.hvars.empty() ||
                         m.has_timeout || !m.subq_results.empty() || m.has_incols || m.has_allowed;
  if (!sessions.count(sid)) {
    error = "unknown session " + std::to_string(sid);
    errnum = 518;
  } else if (m.statement && header_id == 0) {
    fresh = std::make_unique<View>();
    v = fresh.get();
    v->id = next_view_id;  // the id it gets when it is kept
  } else if (own_parts) {
    auto it = views.find(header_id);
    if (it == views.end()) error = "unknown view id " + std::to_string(header_id);
    else v = it->second.get();
  }
  if (!too_deep.empty() && sessions.count(sid)) {
    // The view's statement was not kept: the message has nothing to run.
    error = too_deep;
    errnum = 304;
    v = nullptr;
    fresh.reset();
  }
  if (v && m.statement) {
    v->finalize();
    v->st = std::move(m.statement);
    v->key = v->st->kind == dbv::S_SELECT ? std::move(m.statement_key) : std::string();
    v->sid = sid;
    v->hostvars.assign(size_t(v->st->nhostvars), dbv::Operand{});
    v->subq.assign(size_t(v->st->nsubq), dbv::Operand{});
    v->compnr = v->st->compnr;
    v->has_input = v->has_allowed = false;
    v->input.clear();
    v->allowed.clear();
  }
  if (v && !v->st) error = "view " + std::to_string(header_id) + " without a statement";
  if (v && error.empty()) {
    if (m.has_nr_rows) v->set_size = m.nr_rows;
    // New values start the view again.
    if (m.has_compnr || !m.hvars.empty() || !m.subq_results.empty() || m.has_incols || m.has_allowed) v->stop();
    if (m.has_compnr) v->compnr = m.compnr;
    for (auto& h : m.hvars) {
      if (size_t(h.first) >= v->hostvars.size()) {
        error = "host variable position " + std::to_string(h.first) + " of " + std::to_string(v->hostvars.size());
        break;
      }
      v->hostvars[size_t(h.first)] = h.second;
    }
    for (auto& q : m.subq_results) {
      if (size_t(q.first) >= v->subq.size()) {
        error = "subquery result position " + std::to_string(q.first) + " of " + std::to_string(v->subq.size());
        break;
      }
      v->subq[size_t(q.first)] = q.second;
    }
    if (m.has_incols) {
      try {
        v->input = sqlv::input_rows(sqlv::input_layout(*v->st), m.incols_store);
        v->has_input = true;
      } catch (const dbv::Bad& b) {
        error = b.what;
      }
    }
    if (m.has_allowed) {
      v->has_allowed = true;
      v->allowed = m.allowed;
    }
  }
  std::string wrong_action;
  if (v && v->st && m.action) {
    const bool change = v->st->kind != dbv::S_SELECT;
    if (change && m.action == dbv::S_FETCH) wrong_action = "fetching from a DELETE or UPDATE view";
    if (!change && m.action == dbv::S_EXEC) wrong_action = "executing a SELECT view";
  }

  std::string text;
  // The reply after the view id (kept from message to message, with its room).
  static std::string tail;
  tail.clear();
  bool keep_fresh = fresh && error.empty();
  auto fail = [&](int number, const std::string& why) {
    tail.clear();
    dbv::put_u8(tail, dbv::R_ERROR);
    dbv::put_u32(tail, uint32_t(number));
    tail += why;
    tail.push_back('\0');
    text = "ERROR " + std::to_string(number) + " " + why;
  };
  if (m.action) {
    // A refusal armed for the session's next execution or fetch (switch sessionfaults).
    const int armed = error.empty() && v && wrong_action.empty() ? take_armed(refuse_query, sid) : -1;
    if (!error.empty()) {
      fail(errnum, error);
    } else if (!v) {
      fail(304, "no view to fetch from");
    } else if (!wrong_action.empty()) {
      fail(304, wrong_action);
    } else if (armed >= 0) {
      fail(armed, "refused as armed");
    } else {
      try {
        use_for_reads(sid);
        // Tables whose dictionary the driver lacks: the client sends it and repeats.
        std::vector<std::string> missing;
        for (const dbv::Table& t : v->st->tables)
          if (!layout_of(lower_first(t.name)) && sw.learn &&
              std::find(missing.begin(), missing.end(), t.name) == missing.end())
            missing.push_back(t.name);
        const std::string first = v->st->tables.empty() ? "" : lower_first(v->st->tables[0].name);
        if (sw.dd220 && header_id == 0 && !first.empty() && dbv_dd_asked[first] < sw.dd220_times && missing.empty()) {
          ++dbv_dd_asked[first];
          missing.push_back(v->st->tables[0].name);
        }
        std::string absent, broken;
        if (missing.empty() && !v->open) {
          const std::vector<bool> conditioned = sqlv::company_conditioned(*v->st);
          for (size_t i = 0; i < v->st->tables.size() && absent.empty(); ++i) {
            const std::string t = lower_first(v->st->tables[i].name);
            const Layout* l = layout_of(t);
            const bool many = conditioned[i] || (i == 0 && v->has_allowed);
            if (!l || !plain_name(t) || !(many ? sqlite_table_exists(t) : table_exists(t, physical_of(t, v->compnr))))
              absent = t;
            else
              ensure_indexes(t, *l);
            if (absent.empty() && broken.empty())
              if (const std::string* why = key1_broken(t)) broken = *why;
          }
          if (v->st->tables.empty()) absent = "(none)";
        }
        if (!missing.empty()) {
          dbv::put_u8(tail, dbv::R_DD_MISSING);
          dbv::put_u32(tail, uint32_t(missing.size()));
          for (const std::string& t : missing) {
            std::string n = t;
            n.resize(8, ' ');
            tail += n;
            dbv::put_u16(tail, v->compnr);
          }
          text = "DD_MISSING";
          for (const std::string& t : missing) text += " " + lower_first(t);
          keep_fresh = false;
        } else if (!absent.empty()) {
          fail(506, "no table " + absent);
        } else if (!broken.empty()) {
          fail(100, broken);
        } else if (v->st->kind != dbv::S_SELECT) {
          try {
            const size_t n = run_change(sid, *v);
            dbv::put_u8(tail, dbv::R_SUCCESS);
            text = std::string(v->st->kind == dbv::S_DELETE ? "DELETED" : "UPDATED") + " rows " + std::to_string(n);
          } catch (const ChangeFailure& f) {
            fail(f.number, f.text);
          } catch (const dbv::Bad& b) {
            fail(304, b.what);
          }
        } else {
          try {
            // After the last chunk the client asks again for a new exchange.
            if (v->ended) v->stop();
            if (!v->open) start(*v);
            size_t n = 0;
            next_chunk(*v, &n, tail);
            v->ended = !v->has_pending;
            if (v->has_pending && reads_ahead) read_ahead_view = v->id;
            if (log_fd >= 0)
              text = std::string(v->has_pending ? "FETCH_CONT" : "FETCH_END") + " rows " + std::to_string(n);
          } catch (const dbv::Bad& b) {
            v->stop();
            fail(304, b.what);
          }
        }
      } catch (const SqlFailure& f) {
        // The file's failure, never an empty result nor a missing table.
        v->stop();
        fail(f.number, f.text);
      }
    }
  } else if (!error.empty()) {
    text = "(" + error + ")";
  }
  if (keep_fresh) {
    id = next_view_id++;
    views[id] = std::move(fresh);
  }
  if (forced_ret >= 0 && m.action) fail(forced_ret, "forced by a switch");
  put_i32(int32_t(id));
  put_bytes(tail);
  // The reply's text is the request log's alone.
  send_reply(log_fd >= 0 ? "SQL_MESSAGE view " + std::to_string(id) + (text.empty() ? "" : " " + text) : std::string());
}

// ---- buffered updates (EXE_UPDATE) ------------------------------------------------
//
// Each table's update store is decoded by the columns the client's store has for
// the table and applied record by record in the session's transaction, under one
// savepoint per request: the first failing record undoes the whole request.

struct UpdTable {
  std::string name;  // as on the wire
  int compnr = 0;
  uint32_t entries = 0;
  std::string storage;
};
std::map<int32_t, std::vector<UpdTable>> kept_updates;  // rows of a request answered 513
std::set<int32_t> readonly_sessions;

// Audit driver (program name beginning with "audit"): the records are kept in
// table _audit of its file; a commit answers what each table and company got.
bool audit_mode = false;
int32_t audit_commits = 0;
struct AuditEntry {
  std::string name;
  int compnr = 0;
  int64_t rowid = 0;
};
std::map<int32_t, std::vector<AuditEntry>> audit_pending;  // session -> tables in first-touch order

struct UpdFailure {
  int detail;
  std::string text;
};

std::vector<upd::Column> store_columns_of(const Layout& l) {
  std::vector<upd::Column> dict;
  for (const Col& c : l.cols) dict.push_back({c.type, c.length, c.depth});
  return upd::store_columns(dict);
}

// The table row of a decoded store row (after its three header longs).
std::string table_row(const Layout& l, const std::vector<upd::Column>& sc, const std::string& srow) {
  std::string row(size_t(l.data_length), '\0');
  size_t at = 12;
  for (size_t i = 0; i < l.cols.size(); ++i) {
    const size_t n = size_t(sc[i + 3].size) * size_t(sc[i + 3].depth);
    const size_t len = std::min(n, size_t(l.cols[i].length));
    if (size_t(l.cols[i].offset) + len <= row.size()) row.replace(size_t(l.cols[i].offset), len, srow, at, len);
    at += n;
  }
  return row;
}

bool is_counter(const Col& c) { return c.name == "Refcntd" || c.name == "Refcntu"; }

// The stored row with key 1 of row: 1 with its rowid and image, 0 none, -1
// for a table without key 1. A failure of SQLite, or a stored value that does
// not fit its column, throws.
int find_by_key(const std::string& table, const Layout& l, int phys, const std::string& row, int64_t& rowid,
                std::string& stored) {
  if (l.keys.empty()) return -1;
  std::string where = "\"_compnr\" = ?";
  std::vector<std::pair<const Col*, size_t>> binds;
  for (int p : l.keys[0]) {
    const Col& c = l.cols[size_t(p)];
    for (int e = 0; e < c.depth; ++e) {
      where += " AND " + key_equal(c, e);
      binds.push_back({&c, size_t(c.offset + e * elem_width(c))});
    }
  }
  const Elements order = elements_of(l);
  std::string cols = "rowid";
  for (auto& [c, e] : order) cols += ", " + sql_col(*c, e);
  sqlite3_stmt* st = kept("SELECT " + cols + " FROM \"" + table + "\" WHERE " + where + " LIMIT 1");
  Done d{st};
  sqlite3_bind_int64(st, 1, phys);
  for (size_t i = 0; i < binds.size(); ++i)
    bind_value(st, int(i + 2), *binds[i].first, reinterpret_cast<const uint8_t*>(row.data()) + binds[i].second);
  if (!step(st)) return 0;
  rowid = sqlite3_column_int64(st, 0);
  stored = read_row(table, l, order, st, 1, phys);
  return 1;
}

// Two row images agree over every column but the counters.
bool same_row(const Layout& l, const std::string& a, const std::string& b) {
  for (const Col& c : l.cols)
    if (!is_counter(c) && a.compare(size_t(c.offset), size_t(c.length), b, size_t(c.offset), size_t(c.length)) != 0)
      return false;
  return true;
}

bool same_key(const Layout& l, const std::string& a, const std::string& b) {
  for (int p : l.keys[0]) {
    const Col& c = l.cols[size_t(p)];
    if (a.compare(size_t(c.offset), size_t(c.length), b, size_t(c.offset), size_t(c.length)) != 0) return false;
  }
  return true;
}

// Runs a statement that returns no rows; a failure throws. On the connection
// of the session that changes, the statement needs the session's transaction:
// SQLite rolls it back on some failures that are not reported (an index made
// in it, see apply_table), and the statement would go into the file on its
// own.
void run_bound(const std::string& sql, const std::function<void(sqlite3_stmt*)>& bind) {
  if (changing_session != 0 && db && sqlite3_get_autocommit(db)) {
    auto own = session_dbs.find(changing_session);
    if (own != session_dbs.end() && own->second == db)
      sql_throw(nullptr, SQLITE_ABORT_ROLLBACK, "writing after SQLite rolled the transaction back on a failure");
  }
  sqlite3_stmt* st = kept(sql);
  Done d{st};
  bind(st);
  step(st, "writing");
}

// The row writers; a failure of SQLite throws.
void insert_row(const std::string& table, const Layout& l, int phys, const std::string& row) {
  std::string cols, marks;
  for (const Col& c : l.cols)
    for (int e = 0; e < c.depth; ++e) {
      cols += sql_col(c, e) + ", ";
      marks += "?, ";
    }
  run_bound("INSERT INTO \"" + table + "\" (" + cols + "\"_compnr\") VALUES (" + marks + "?)",
                   [&](sqlite3_stmt* st) {
                     int i = 1;
                     for (const Col& c : l.cols)
                       for (int e = 0; e < c.depth; ++e)
                         bind_value(st, i++, c, reinterpret_cast<const uint8_t*>(row.data()) + c.offset +
                                                    e * elem_width(c));
                     sqlite3_bind_int64(st, i, phys);
                   });
}

// Writes the given columns of a row image (an UPDATE statement's SET list): the
// row's other columns stay as stored, a NULL among them too.
void update_columns(const std::string& table, int64_t rowid, const std::string& row,
                    const std::vector<const Col*>& cols) {
  std::string set;
  for (const Col* c : cols)
    for (int e = 0; e < c->depth; ++e) set += (set.empty() ? "" : ", ") + sql_col(*c, e) + " = ?";
  if (set.empty()) return;
  run_bound("UPDATE \"" + table + "\" SET " + set + " WHERE rowid = ?", [&](sqlite3_stmt* st) {
    int i = 1;
    for (const Col* c : cols)
      for (int e = 0; e < c->depth; ++e)
        bind_value(st, i++, *c, reinterpret_cast<const uint8_t*>(row.data()) + c->offset + e * elem_width(*c));
    sqlite3_bind_int64(st, i, rowid);
  });
}

// Writes every column but the counters.
void update_row(const std::string& table, const Layout& l, int64_t rowid, const std::string& row) {
  std::string set;
  for (const Col& c : l.cols)
    if (!is_counter(c))
      for (int e = 0; e < c.depth; ++e) set += (set.empty() ? "" : ", ") + sql_col(c, e) + " = ?";
  if (set.empty()) return;
  run_bound("UPDATE \"" + table + "\" SET " + set + " WHERE rowid = ?", [&](sqlite3_stmt* st) {
    int i = 1;
    for (const Col& c : l.cols)
      if (!is_counter(c))
        for (int e = 0; e < c.depth; ++e)
          bind_value(st, i++, c, reinterpret_cast<const uint8_t*>(row.data()) + c.offset + e * elem_width(c));
    sqlite3_bind_int64(st, i, rowid);
  });
}

void delete_row(const std::string& table, int64_t rowid) {
  run_bound("DELETE FROM \"" + table + "\" WHERE rowid = ?",
                   [&](sqlite3_stmt* st) { sqlite3_bind_int64(st, 1, rowid); });
}

int32_t counter_of(const Layout& l, const std::string& row, const char* name) {
  for (const Col& c : l.cols)
    if (c.name == name) return int32_t(upd::be32(row, size_t(c.offset)));
  return 0;
}

// Every value of a column lies inside the row at its type's width.
bool sane_layout(const Layout& l) {
  for (const Col& c : l.cols) {
    const int w = c.type == 1 || c.type == 11 ? 1 : c.type == 2 ? 2 : c.type == 5 ? 8 : c.type == 6 || c.type == 14 ? 1 : 4;
    if (c.depth < 1 || elem_width(c) < w || c.offset + c.length > l.data_length) return false;
  }
  return true;
}

// ---- reference rules of flagged rows ---------------------------------------------
// A row flagged 0x200000 leaves the parent checks and reference counters to this
// driver, one flagged 0x100000 the restricted checks of a delete or key change;
// the rules are the dictionary's (the out- and in-references with their modes).
// After "NO REFS" the driver does no reference work.
bool refs_off = false;

// The value of a referencing or referenced column as text: numbers in decimal,
// strings without their trailing blanks, parts joined by ",".
// A value as the client's row trace writes it, so that a reference error reads
// the same whichever side found it: numbers "%d ", reals "%f ", texts in quotes
// with their blanks, dates MMDDYYYY; every element of an array.
std::string value_text(const std::vector<dd_column*>& parts, const std::string& row) {
  std::string out;
  char buf[64];
  for (dd_column* c : parts) {
    const int depth = c->depth > 1 ? c->depth : 1;
    const int len = c->length / depth;
    for (int e = 0; e < depth; ++e) {
      const size_t at = size_t(c->offset) + size_t(e) * size_t(len);
      if (at + size_t(len) > row.size()) break;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(row.data()) + at;
      buf[0] = '\0';
      switch (c->type) {
        case 1: case 11: snprintf(buf, sizeof buf, "%d ", p[0]); break;
        case 2: snprintf(buf, sizeof buf, "%d ", int(int16_t(be(p, 2)))); break;
        case 3: case 8: case 9: case 10: case 12: snprintf(buf, sizeof buf, "%d ", int(int32_t(be(p, 4)))); break;
        case 4: { float f; memcpy(&f, p, 4); snprintf(buf, sizeof buf, "%f ", double(f)); break; }
        case 5: { double d; memcpy(&d, p, 8); snprintf(buf, sizeof buf, "%f ", d); break; }
        case 7: format_date(int32_t(be(p, 4)), "MMDDYYYY ", buf); break;
        case 6: case 14:
          out += '\'';
          out.append(reinterpret_cast<const char*>(p), size_t(len));
          out += "' ";
          break;
        default: break;
      }
      out += buf;
    }
  }
  return out;
}

// A part of the value is empty (zero, or blanks only).
bool has_empty_part(const std::vector<dd_column*>& parts, const std::string& row) {
  for (dd_column* c : parts) {
    const char* p = row.data() + c->offset;
    bool empty = true;
    for (int i = 0; i < c->length && empty; ++i)
      empty = (c->type == 6 || c->type == 14) ? p[i] == ' ' : p[i] == 0;
    if (empty) return true;
  }
  return false;
}

// Changes the counters of the parent row that the referencing value names (delta
// 0: only looks for it). The parent's Refcntd moves by dd, its Refcntu by du.
// 1 found, 0 no such row (or table), -1 a reference the dictionary cannot
// resolve; a failure of SQLite throws.
int touch_parent(const dd_from_ref* ref, int logical, const std::string& row, int dd, int du) {
  dd_column* src = ref->column;
  dd_column* dst = ddcolumn(trimmed(ref->ref_name, sizeof ref->ref_name).c_str());
  if (!src || !dst) return -1;
  const std::vector<dd_column*> a = parts_of(src), b = parts_of(dst);
  if (a.empty() || a.size() != b.size()) return -1;
  const std::string table(ref->ref_name, strnlen(ref->ref_name, 8));
  const int phys = physical_of(table, logical);
  if (!plain_name(table) || !table_exists(table, phys)) return 0;
  std::string where = "\"_compnr\" = ?";
  for (dd_column* c : b) {
    const Col k = col_of(c);
    where += " AND " + key_equal(k, 0);
  }
  std::string sql;
  if (dd == 0 && du == 0) {
    sql = "SELECT 1 FROM \"" + table + "\" WHERE " + where + " LIMIT 1";
  } else {
    std::string set;
    if (dd) set += "\"Refcntd\" = \"Refcntd\" + " + std::to_string(dd);
    if (du) set += std::string(set.empty() ? "" : ", ") + "\"Refcntu\" = \"Refcntu\" + " + std::to_string(du);
    sql = "UPDATE \"" + table + "\" SET " + set + " WHERE " + where;
  }
  sqlite3_stmt* st = kept(sql);
  Done d{st};
  sqlite3_bind_int64(st, 1, phys);
  for (size_t i = 0; i < a.size(); ++i) {
    // The referencing value, compared as the parent's column type.
    Col v = col_of(b[i]);
    v.offset = a[i]->offset;
    bind_value(st, int(i + 2), v, reinterpret_cast<const uint8_t*>(row.data()) + a[i]->offset);
  }
  if (step(st, "reading or counting a parent row")) return 1;
  return (dd == 0 && du == 0) ? 0 : (sqlite3_changes(db) > 0 ? 1 : 0);
}

// The value of a referencing column differs between two rows.
bool ref_changed(const dd_from_ref* ref, const std::string& a, const std::string& b) {
  for (dd_column* c : parts_of(ref->column))
    if (a.compare(size_t(c->offset), size_t(c->length), b, size_t(c->offset), size_t(c->length)) != 0) return true;
  return false;
}

// The parent checks and counters of a row flagged 0x200000: op 1 insert, 2
// delete, 3 update from old to row. Throws through fail.
template <class Fail>
void keep_parents(const std::string& table, int logical, int op, const std::string& old, const std::string& row,
                  Fail&& fail) {
  dd_table* t = ddtable(table.c_str());
  if (!t) return;
  for (int i = 0; i < t->nout; ++i) {
    const dd_from_ref* ref = &t->out_refs[i];
    const int check = ref->refm & 3;
    if (check == 3 || !ref->column) continue;
    const std::vector<dd_column*> parts = parts_of(ref->column);
    const int dd = ((ref->refm >> 5) & 7) == 1 ? 2 : 0, du = ((ref->refm >> 2) & 7) == 1 ? 2 : 0;
    if (op == 3 && !ref_changed(ref, old, row)) continue;
    // The new value must name a parent, which counts it.
    if (op == 1 || op == 3) {
      if (!(check == 2 && has_empty_part(parts, row))) {
        const int f = touch_parent(ref, logical, row, dd / 2, du / 2);
        if (f < 0) fail(215, "reference not resolved by the dictionary", false);
        if (f == 0)
          fail(606, "Reference does not exist: " + trimmed(ref->name, sizeof ref->name) + "->" +
                        trimmed(ref->ref_name, sizeof ref->ref_name) + " [" +
                        value_text(parts, row) + "]",
               true);
      }
    }
    // The old value's parent counts one less; a parent gone is passed over.
    if ((op == 2 || op == 3) && (dd || du) && !(check == 2 && has_empty_part(parts, old))) {
      const std::string& r = op == 2 ? row : old;
      if (touch_parent(ref, logical, r, -dd / 2, -du / 2) < 0) fail(215, "reference not resolved by the dictionary", false);
    }
  }
}

// A referenced row that may not go or change its key while restricted
// references point to it (row flagged 0x100000). kind 1 delete, 2 update.
template <class Fail>
void check_restricted(const std::string& table, int logical, int kind, const std::string& row, Fail&& fail) {
  const int f = still_referenced(table, logical, row, kind, true);
  if (f < 0) fail(215, "reference not resolved by the dictionary", false);
  if (f > 0) fail(605, "Cannot delete record, because reference exists", false);
}

// The driver would have to cascade or nullify: in-references with delete mode
// (kind 1) or update mode (kind 2) 2 or 3.
bool needs_cascade(const std::string& table, int kind) {
  dd_table* t = ddtable(table.c_str());
  for (int i = 0; t && i < t->nin; ++i) {
    const int m = ref_kind_mode(t->in_refs[i].mode, kind);
    if (m == 2 || m == 3) return true;
  }
  return false;
}

// Applies the records of one table in order; throws UpdFailure.
void apply_table(const UpdTable& u, const Layout& l) {
  const std::string table = lower_first(u.name);
  if (!sane_layout(l)) throw UpdFailure{512, "column layout not usable"};
  const int phys = physical_of(table, u.compnr);
  if (!plain_name(table) || !table_exists(table, phys)) throw UpdFailure{506, "table not in the database"};
  // In the session's transaction: the file's own connection waits for it. A
  // failure there may end the transaction: the writes below then refuse
  // (run_bound).
  if (!indexed.count(table)) make_indexes(db, table, l);
  if (const std::string* why = key1_broken(table)) throw UpdFailure{100, *why};
  if (l.keys.empty()) throw UpdFailure{103, "table without key 1"};
  std::vector<upd::Column> sc;
  std::vector<std::string> rows;
  try {
    sc = store_columns_of(l);
    rows = upd::decode(sc, u.storage, u.entries);
  } catch (const upd::Bad& b) {
    malformed("EXE_UPDATE rows of " + table + ": " + b.what);
  }
  bool have_old = false;
  std::string old_row;
  for (const std::string& srow : rows) {
    const uint32_t seq = upd::be32(srow, 0), code = upd::be32(srow, 4), flags = upd::be32(srow, 8);
    const std::string row = table_row(l, sc, srow);
    auto fail = [&](int detail, const std::string& why) {
      throw UpdFailure{detail, "sequence " + std::to_string(seq) + " code " + std::to_string(code) + ": " + why};
    };
    // Reference failures; exact: the text as the client words it.
    auto ref_fail = [&](int detail, const std::string& why, bool exact) {
      if (exact) throw UpdFailure{detail, why};
      fail(detail, why);
    };
    const bool parents = !refs_off && (flags & 0x200000);
    const bool restricted = !refs_off && (flags & 0x100000);
    // find_by_key knows no key 1 only for a table without one (refused above).
    auto sql_fail = [&]() { fail(103, "table without key 1"); };
    try {
      int64_t rowid = 0;
      std::string stored;
      switch (code) {
        case 1: {
          const int f = find_by_key(table, l, phys, row, rowid, stored);
          if (f < 0) sql_fail();
          if (f > 0) {
            if (flags & 0x10) break;
            fail(100, "key taken");
          }
          if (parents) keep_parents(table, u.compnr, 1, std::string(), row, ref_fail);
          insert_row(table, l, phys, row);
          break;
        }
        case 2: case 6: {
          const int f = find_by_key(table, l, phys, row, rowid, stored);
          if (f < 0) sql_fail();
          if (f == 0) {
            if (flags & 4) break;
            fail(111, "no row with the key of the kept copy");
          }
          if (!same_row(l, stored, row) && !(flags & 0x40)) fail(201, "stored row differs from the kept copy");
          // A restricted reference stops the delete before any cascade would start.
          if (restricted) check_restricted(table, u.compnr, 1, stored, ref_fail);
          if (code == 6 && !refs_off && needs_cascade(table, 1))
            fail(215, "deleting rows that others refer to is not done by this driver");
          delete_row(table, rowid);
          if (parents) keep_parents(table, u.compnr, 2, std::string(), stored, ref_fail);
          break;
        }
        case 3:
          have_old = true;
          old_row = row;
          break;
        case 4: case 7: {
          if (!have_old) fail(215, "new row without the row before");
          have_old = false;
          if (code == 7 && !refs_off && !same_key(l, old_row, row) && needs_cascade(table, 2))
            fail(215, "updating rows that others refer to is not done by this driver");
          const int f = find_by_key(table, l, phys, old_row, rowid, stored);
          if (f < 0) sql_fail();
          if (f == 0) {
            if (flags & 4) break;
            fail(111, "no row with the key of the kept copy");
          }
          if (!same_row(l, stored, old_row) && !(flags & 0x40)) fail(201, "stored row differs from the kept copy");
          if (!same_key(l, old_row, row)) {
            int64_t other = 0;
            std::string taken;
            const int g = find_by_key(table, l, phys, row, other, taken);
            if (g < 0) sql_fail();
            if (g > 0) fail(100, "new key taken");
          }
          if (restricted && !same_key(l, old_row, row)) check_restricted(table, u.compnr, 2, stored, ref_fail);
          if (parents) keep_parents(table, u.compnr, 3, stored, row, ref_fail);
          update_row(table, l, rowid, row);
          break;
        }
        case 5: {
          const int f = find_by_key(table, l, phys, row, rowid, stored);
          if (f < 0) sql_fail();
          if (f == 0) fail(111, "no row for the counters");
          const int32_t d = counter_of(l, row, "Refcntd"), up = counter_of(l, row, "Refcntu");
          if (d % 2 || up % 2) fail(215, "odd counter change");
          bool any = false;
          for (const Col& c : l.cols) any |= is_counter(c);
          if (!any) fail(215, "table without counters");
          std::string set;
          for (const Col& c : l.cols)
            if (is_counter(c)) set += (set.empty() ? "" : ", ") + sql_col(c, 0) + " = " + sql_col(c, 0) + " + ?";
          run_bound("UPDATE \"" + table + "\" SET " + set + " WHERE rowid = ?", [&](sqlite3_stmt* st) {
            int i = 1;
            for (const Col& c : l.cols)
              if (is_counter(c)) sqlite3_bind_int64(st, i++, (c.name == "Refcntd" ? d : up) / 2);
            sqlite3_bind_int64(st, i, rowid);
          });
          break;
        }
        default:
          fail(215, "record code not done by this driver");
      }
    } catch (const SqlFailure& f) {
      fail(f.number, f.text);
    }
  }
  if (have_old) throw UpdFailure{215, "row before an update without its new row"};
}

// Stores a SET value into the row image by the column's type: false when it
// does not fit the column (or is of the wrong kind, in *kind_ok).
bool store_set_value(const Col& c, const dbv::Operand& v, uint8_t* p, bool* kind_ok) {
  *kind_ok = true;
  const bool text_col = c.type == 6 || c.type == 14;
  if (text_col != (v.kind == dbv::T_STRING)) {
    *kind_ok = false;
    return false;
  }
  if (text_col) {
    const size_t w = size_t(elem_width(c));
    if (v.text.size() > w) return false;
    memset(p, ' ', w);
    memcpy(p, v.text.data(), v.text.size());
    return true;
  }
  const double d = v.kind == dbv::T_LONG ? double(v.lval) : v.dval;
  auto put = [&](int bytes, double lo, double hi) {
    if (d < lo || d > hi) return false;
    const uint32_t x = uint32_t(int64_t(d));
    for (int i = bytes - 1, sh = 0; i >= 0; --i, sh += 8) p[i] = uint8_t(x >> sh);
    return true;
  };
  switch (c.type) {
    case 1: case 11: return put(1, 0, 255);
    case 2: return put(2, -32768, 32767);
    case 4: {
      if (d < -3.4e38 || d > 3.4e38) return false;
      const float f = float(d);
      memcpy(p, &f, 4);
      return true;
    }
    case 5: memcpy(p, &d, 8); return true;
    default: return put(4, -2147483648.0, 2147483647.0);
  }
}

size_t run_change(int32_t sid, View& v) {
  const std::string table = lower_first(v.st->tables[0].name);
  const Layout* lp = layout_of(table);
  if (!lp) throw ChangeFailure{506, "no table " + table};
  const Layout& l = *lp;
  const int phys = physical_of(table, v.compnr);
  auto lock = table_locks.find({table, phys});
  if (lock != table_locks.end() && lock->second != sid) throw ChangeFailure{113, "table locked by another session"};
  if (const int r = begin_change(sid))
    throw ChangeFailure{r, r == 202 ? "another session is changing the database" : "the change cannot begin"};
  // Resolved before anything changes: the columns to set and their values.
  std::vector<std::pair<const Col*, const dbv::Operand*>> sets;
  for (auto& u : v.st->update) {
    const Col* c = nullptr;
    for (const Col& x : l.cols)
      if (x.name == u.first) c = &x;
    if (!c) throw ChangeFailure{304, "no column " + u.first};
    if (c->depth > 1) throw ChangeFailure{304, "setting array column " + u.first};
    const dbv::Operand* val = &u.second;
    if (val->kind == dbv::T_HOSTVAR) {
      if (size_t(val->pos) >= v.hostvars.size() || v.hostvars[size_t(val->pos)].kind == dbv::T_NOP)
        throw ChangeFailure{304, "host variable " + std::to_string(val->pos) + " has no value"};
      val = &v.hostvars[size_t(val->pos)];
    }
    sets.push_back({c, val});
  }
  if (v.st->kind == dbv::S_UPDATE && v.st->update.empty()) throw ChangeFailure{304, "UPDATE without columns to set"};
  // Each column set once, in the order first named.
  std::vector<const Col*> set_cols;
  for (auto& s : sets)
    if (std::find(set_cols.begin(), set_cols.end(), s.first) == set_cols.end()) set_cols.push_back(s.first);
  if (v.st->kind == dbv::S_UPDATE && l.keys.empty()) throw ChangeFailure{103, "table without key 1"};
  // The rows the WHERE picks, read whole before the first change.
  const sqlv::Compiled plan = sqlv::compile_change(*v.st, tables_of(*v.st), companies_of_file(), values_of(v),
                                                   "lm_chg" + std::to_string(v.id));
  std::set<std::string> temps;
  fill_sets(plan, temps);
  struct Picked {
    int64_t rowid;
    int phys;
    std::string row;
  };
  std::vector<Picked> rows;
  {
    sqlite3_stmt* st = nullptr;
    const int prc = sqlite3_prepare_v2(db, plan.sql.c_str(), -1, &st, nullptr);
    if (prc != SQLITE_OK) {
      const std::string why = sqlite3_errmsg(db);
      sqlite3_finalize(st);
      drop_temps(temps);
      // SQL this SQLite will not compile; any other failure is the file's.
      if ((prc & 0xFF) == SQLITE_ERROR) throw ChangeFailure{304, why};
      sql_throw(db, prc, "preparing the change's rows");
    }
    if (!sqlv::bind(st, plan, nullptr)) {
      sqlite3_finalize(st);
      drop_temps(temps);
      throw ChangeFailure{215, "values not bound"};
    }
    const Elements order = elements_of(l);
    try {
      for (;;) {
        sqlv::clear_function_failure();
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) throw view_step_failure(db, rc, "reading the rows to change");
        const int company = int(sqlite3_column_int64(st, 1));
        rows.push_back({sqlite3_column_int64(st, 0), company, read_row(table, l, order, st, 2, company)});
      }
    } catch (...) {
      sqlite3_finalize(st);
      drop_temps(temps);
      throw;
    }
    sqlite3_finalize(st);
    drop_temps(temps);
  }
  exec_sql("SAVEPOINT dbv");
  size_t done = 0;
  try {
    for (const Picked& p : rows) {
      if (v.st->kind == dbv::S_DELETE) {
        delete_row(table, p.rowid);
      } else {
        std::string row = p.row;
        for (auto& s : sets) {
          bool kind_ok = true;
          if (!store_set_value(*s.first, *s.second, reinterpret_cast<uint8_t*>(&row[0]) + s.first->offset, &kind_ok))
            throw ChangeFailure{kind_ok ? 205 : 304, (kind_ok ? "value does not fit column " : "value of another kind for column ") +
                                                         s.first->name};
        }
        if (!same_key(l, p.row, row)) {
          int64_t other = 0;
          std::string taken;
          const int g = find_by_key(table, l, p.phys, row, other, taken);
          if (g < 0) throw ChangeFailure{103, "table without key 1"};
          if (g > 0 && other != p.rowid) throw ChangeFailure{100, "key taken"};
        }
        update_columns(table, p.rowid, row, set_cols);
      }
      ++done;
    }
  } catch (...) {
    // Nothing of a failing statement stays.
    try_sql("ROLLBACK TO dbv");
    try_sql("RELEASE dbv");
    throw;
  }
  exec_sql("RELEASE dbv");
  return done;
}

void exe_update() {
  const int32_t sid = get_i32();
  const int n = uint16_t(get_i16());
  if (n > 4096) malformed("EXE_UPDATE table count " + std::to_string(n));
  std::vector<UpdTable> tabs;
  std::string text = "EXE_UPDATE s_id " + std::to_string(sid) + " tables " + std::to_string(n);
  for (int i = 0; i < n; ++i) {
    UpdTable u;
    u.name = get_bytes(8);
    while (!u.name.empty() && (u.name.back() == '\0' || u.name.back() == ' ')) u.name.pop_back();
    if (u.name.find('\0') != std::string::npos) malformed("EXE_UPDATE table name");
    u.compnr = get_i16();
    const uint32_t bytes = uint32_t(get_i32());
    if (bytes) {
      u.entries = uint32_t(get_i32());
      if (bytes > (64u << 20)) malformed("EXE_UPDATE store of " + std::to_string(bytes) + " bytes");
      u.storage = get_bytes(bytes);
    }
    text += " " + u.name + "/" + std::to_string(u.compnr) + " rows " + std::to_string(u.entries);
    tabs.push_back(std::move(u));
  }
  logline("->", text);
  if (n == 0) {
    auto it = kept_updates.find(sid);
    if (it != kept_updates.end()) {
      tabs = std::move(it->second);
      kept_updates.erase(it);
    }
  }
  int ret = 0;
  UpdFailure failure{0, ""};
  std::string failed_table;
  int failed_compnr = 0;
  std::vector<std::pair<std::string, int>> missing;
  if (refused >= 0) ret = refused;
  else if (!sessions.count(sid)) ret = 518;
  else if (readonly_sessions.count(sid) && !tabs.empty()) ret = 204;
  if (ret == 0) {
    for (const UpdTable& u : tabs)
      if ((!layout_of(lower_first(u.name)) && sw.learn) || sw.dd513_always) missing.push_back({u.name, u.compnr});
    if (sw.dd513_always) ret = 513;
    if (!missing.empty()) {
      ret = missing.size() > 256 ? 215 : 513;
      if (ret == 513) kept_updates[sid] = tabs;
    }
  }
  if (ret == 0 && !tabs.empty()) {
    // A refusal armed through EXE_SESSION (switch sessionfaults): nothing is done.
    if (const int n = take_armed(refuse_update, sid); n >= 0) {
      ret = n;
      logline("--", "EXE_UPDATE refused as armed: " + std::to_string(ret));
    }
  }
  if (ret == 0 && !tabs.empty()) ret = begin_change(sid);
  if (ret == 0 && !tabs.empty()) {
    if (auto armed = die_update.find(sid); armed != die_update.end()) {
      dying = armed->second;
      die_update.erase(armed);
    }
  }
  if (ret == 0 && !tabs.empty() && audit_mode) {
    try {
      exec_sql("CREATE TABLE IF NOT EXISTS \"_audit\" (tbl TEXT, compnr INTEGER, seq INTEGER, code INTEGER,"
               " flags INTEGER, row BLOB)");
      for (const UpdTable& u : tabs) {
        const Layout* l = layout_of(lower_first(u.name));
        if (!l) {
          failure = {506, "no dictionary of the table"};
          failed_table = u.name;
          failed_compnr = u.compnr;
          ret = 520;
          break;
        }
        std::vector<upd::Column> sc;
        std::vector<std::string> rows;
        try {
          sc = store_columns_of(*l);
          rows = upd::decode(sc, u.storage, u.entries);
        } catch (const upd::Bad& b) {
          malformed("EXE_UPDATE rows of " + u.name + ": " + b.what);
        }
        for (const std::string& srow : rows) {
          const std::string row = table_row(*l, sc, srow);
          run_bound("INSERT INTO \"_audit\" VALUES (?, ?, ?, ?, ?, ?)", [&](sqlite3_stmt* st) {
            sqlite3_bind_text(st, 1, u.name.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 2, u.compnr);
            sqlite3_bind_int64(st, 3, int32_t(upd::be32(srow, 0)));
            sqlite3_bind_int64(st, 4, int32_t(upd::be32(srow, 4)));
            sqlite3_bind_int64(st, 5, int32_t(upd::be32(srow, 8)));
            sqlite3_bind_blob(st, 6, row.data(), int(row.size()), SQLITE_TRANSIENT);
          });
          std::vector<AuditEntry>& list = audit_pending[sid];
          auto it = std::find_if(list.begin(), list.end(),
                                 [&](const AuditEntry& e) { return e.name == u.name && e.compnr == u.compnr; });
          if (it == list.end()) it = list.insert(list.end(), AuditEntry{u.name, u.compnr, 0});
          it->rowid = sqlite3_last_insert_rowid(db);
        }
      }
    } catch (const SqlFailure& f) {
      ret = f.number;
    }
    tabs.clear();
  }
  if (ret == 0 && !tabs.empty()) {
    try {
      exec_sql("SAVEPOINT upd");
      for (const UpdTable& u : tabs) {
        const Layout* l = layout_of(lower_first(u.name));
        try {
          if (!l) throw UpdFailure{506, "no dictionary of the table"};
          apply_table(u, *l);
        } catch (const SqlFailure& f) {
          failure = {f.number, f.text};
          failed_table = u.name;
          failed_compnr = u.compnr;
          ret = 520;
        } catch (const UpdFailure& f) {
          failure = f;
          failed_table = u.name;
          failed_compnr = u.compnr;
          ret = 520;
        }
        if (ret) break;
      }
      if (ret == 520) try_sql("ROLLBACK TO upd");
      try_sql("RELEASE upd");
    } catch (const SqlFailure& f) {
      ret = f.number;
    }
  }
  if (forced_ret >= 0) ret = forced_ret;
  put_i32(ret);
  if (ret == 513) {
    put_i32(int32_t(missing.size()));
    for (auto& m : missing) missing_reply_entry(m.first, m.second);
  } else if (ret == 520) {
    if (failure.detail == 0) failure = {215, "forced by a switch"};
    put_i32(failure.detail);
    std::string name = failed_table;
    name.resize(8, ' ');
    put_bytes(name);
    put_i16(failed_compnr);
    put_i32(int32_t(failure.text.size()));
    put_bytes(failure.text);
  }
  send_reply("EXE_UPDATE ret " + std::to_string(ret) +
             (ret == 520 ? " detail " + std::to_string(failure.detail) + " " + failure.text : ""));
}

// Every statement finalized and every connection closed (the views' first):
// the last close of the file checkpoints its write-ahead log and removes the
// log and its index.
void close_all_connections() {
  views.clear();
  std::set<sqlite3*> all = {db, file_db};
  for (auto& [sid, c] : session_dbs) all.insert(c);
  for (auto& [c, at] : readers) all.insert(c);
  all.erase(nullptr);
  for (sqlite3* c : all) close_connection(c);
  unmap_wal_index();
  session_dbs.clear();
  readers.clear();
  reading_readers.clear();
  schema_seen = SchemaSeen{};
  kept_plans.clear();
  file_db = db = nullptr;
}

// Every end of the driver: what no commit ended is rolled back, then every
// statement and connection goes. Safe to call more than once.
void shut_down() {
  if (changing_session) end_transaction(changing_session, false);
  close_all_connections();
}

void open_db(const std::string& arg) {
  std::string path = arg;
  size_t at = path.find("${TSE}");
  if (at != std::string::npos) path.replace(at, 6, get_tse());
  // Another file: what was open on the last one goes.
  shut_down();
  indexed.clear();
  db_path = path;
  try {
    file_db = open_connection(kFileConn);
    // A read opens the write-ahead log of a file in WAL mode, whose shared lock
    // the connection then holds: the file counts as in use by a driver. That
    // read needs no schema, which the file's own connection then reads only
    // when it makes an index. A file not yet in WAL mode is put in it first.
    bool read = sqlite3_exec(file_db, "PRAGMA data_version", nullptr, nullptr, nullptr) == SQLITE_OK;
    bool wal = in_wal_mode(file_db);
    if (!wal) {
      sqlite3_exec(file_db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
      read = sqlite3_exec(file_db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK;
      wal = in_wal_mode(file_db);
    }
    if (read && wal) map_wal_index();
  } catch (const SqlFailure&) {
    file_db = nullptr;
  }
  db = file_db;
}

// The end of the process (or of the library): nothing left open, whichever
// way it ends. Defined after every other object here, so that it goes first.
struct AtEnd {
  ~AtEnd() { shut_down(); }
} at_end;

}  // namespace

// Reads the rest of one request whose code has been read, and answers it: 0, or
// 1 when the connection is to be dropped now.
int serve(int code) {
  {
    ++request_no;
    if (counts && code >= 0 && code < drivercounts::kCodes) {
      if (!counts_pid) drivercounts::enrol(counts, counts_pid = getpid());
      counts->requests[code].fetch_add(1, std::memory_order_relaxed);
    }
    if (log_fd >= 0) hexbuf.assign(1, char(code));
    forced_ret = -1;
    if (sw.ret_at.count(request_no)) forced_ret = sw.ret_at[request_no];
    if (sw.ret_code.count(code)) forced_ret = sw.ret_code[code];
    refused = -1;
    if (sw.refuse_at.count(request_no)) {
      refused = sw.refuse_at[request_no];
      if (code != 4 && code != 5 && code != 11) forced_ret = refused;
    }
    const int forced = forced_ret;
    switch (code) {
      case 0: {  // ATT_SERVER
        const int ff = get_i16();
        const std::string user = get_text(8, "user name");
        // The environment and the driver line hold an installation path (up to
        // 4096 bytes), a host name, and a driver name and argument of up to 1023
        // bytes each.
        const std::string env = get_text(kAttachText, "company-map environment");
        std::string line = get_text(kAttachText, "driver line");
        bool norefs = false;
        if (line == "NO REFS") { norefs = true; line = get_text(kAttachText, "driver line"); }
        refs_off = norefs;
        logline("->", "ATT_SERVER fformat " + std::to_string(ff) + " user '" + user + "' env '" + env + "'" +
                          (norefs ? " NO REFS" : "") + " line '" + line + "'");
        // The dictionary environment is "<installation>@<host> <package combination>".
        {
          size_t b1 = line.find(' ');
          size_t b2 = b1 == std::string::npos ? b1 : line.find(' ', b1 + 1);
          if (b2 != std::string::npos) {
            const std::string pacc = line.substr(b1 + 1, b2 - b1 - 1);
            snprintf(user_info.pacc, sizeof user_info.pacc, "%s", pacc.c_str());
          }
        }
        int ret = 0;
        const bool timed = env.size() < 7 || env.compare(env.size() - 7, 7, "no-time") != 0;
        if ((sw.att519 == 1 || timed) && !have_map) ret = 519;
        if (forced >= 0) ret = forced;
        put_i32(16);
        put_i32(int32_t(getpid()));
        put_i32(0);
        put_u8(10);
        put_i32(ret);
        send_reply("ATT_SERVER ret " + std::to_string(ret));
        break;
      }
      case 1:
        logline("->", "DET_SERVER");
        // What a session of the connection had not committed is rolled back;
        // the file is closed before the answer (the client ends the connection next).
        shut_down();
        put_i32(forced >= 0 ? forced : 0);
        send_reply("DET_SERVER");
        break;
      case 2: {
        const std::string name = get_text(15, "transaction name");
        logline("->", "ATT_SESSION name '" + name + "'");
        int ret = sw.att519 == 2 && !have_map ? 519 : 0;
        if (forced >= 0) ret = forced;
        const int32_t id = ret == 0 || ret == 519 ? next_session++ : 0;
        if (id) sessions[id] = true;
        put_i32(id);
        put_i32(ret);
        send_reply("ATT_SESSION s_id " + std::to_string(id) + " ret " + std::to_string(ret));
        break;
      }
      case 3: {
        const int32_t sid = get_i32();
        const int tail = get_u8();
        if (tail != 2) malformed("DET_SESSION tail");
        logline("->", "DET_SESSION s_id " + std::to_string(sid));
        // A session that ends without a commit loses its changes, its views
        // and its connection.
        if (sessions.count(sid)) end_transaction(sid, false);
        drop_views_of(sid);
        if (auto c = session_dbs.find(sid); c != session_dbs.end()) {
          if (db == c->second) db = file_db;
          close_connection(c->second);
          session_dbs.erase(c);
        }
        readonly_sessions.erase(sid);
        kept_updates.erase(sid);
        audit_pending.erase(sid);
        refuse_update.erase(sid);
        refuse_query.erase(sid);
        refuse_commit.erase(sid);
        die_update.erase(sid);
        die_commit.erase(sid);
        int ret = sessions.erase(sid) ? 0 : 518;
        if (forced >= 0) ret = forced;
        put_i32(ret);
        send_reply("DET_SESSION ret " + std::to_string(ret));
        break;
      }
      case 4: exe_tbl_cntr(); break;
      case 5: {
        const int32_t sid = get_i32(), action = get_i32();
        get_i32(), get_i32(), get_i32();
        logline("->", "EXE_DB_CNTR s_id " + std::to_string(sid) + " action " + std::to_string(action));
        const int low = action & 0xFF;
        int ret = 0;
        const bool commit = low == 1 || low == 7;
        auto armed = refuse_commit.find(sid);
        if (commit && refused < 0 && armed != refuse_commit.end()) {
          refused = armed->second;
          refuse_commit.erase(armed);
          logline("--", "commit refused as armed: " + std::to_string(refused));
        }
        if (refused >= 0) {
          // A refused commit fails as a database's does: nothing of the
          // transaction is committed, and the transaction is over.
          ret = refused;
          if (commit && sessions.count(sid)) {
            end_transaction(sid, false);
            readonly_sessions.erase(sid);
            kept_updates.erase(sid);
          }
        } else if (!sessions.count(sid)) {
          ret = 518;
        } else if (low == 1 || low == 7 || low == 3 || low == 8) {
          ret = end_transaction(sid, commit);
          if (auto armed = die_commit.find(sid); commit && armed != die_commit.end()) {
            dying = armed->second;
            die_commit.erase(armed);
          }
          readonly_sessions.erase(sid);
          kept_updates.erase(sid);
          static long commits = 0;
          if ((low == 1 || low == 7) && ++commits == sw.slow_commit_no && sw.slow_commit_ms > 0) {
            logline("--", "commit " + std::to_string(commits) + " waits " + std::to_string(sw.slow_commit_ms) + " ms");
            timespec left = {time_t(sw.slow_commit_ms / 1000), long(sw.slow_commit_ms % 1000) * 1000000};
            while (nanosleep(&left, &left) != 0 && errno == EINTR) {
            }
          }
        } else if (low == 6) {
          ret = begin_change(sid);
        } else if (low == 2) {
          readonly_sessions.insert(sid);
        } else if (low == 5) {
          bool locks = false;
          for (auto& lk : table_locks) locks |= lk.second == sid;
          ret = changing_session == sid ? 203 : locks ? 213 : 0;
        } else {
          ret = 215;
        }
        if (forced >= 0) ret = forced;
        put_i32(ret);
        std::vector<AuditEntry> committed;
        if (audit_mode && (low == 1 || low == 3 || low == 7 || low == 8)) {
          committed = std::move(audit_pending[sid]);
          audit_pending.erase(sid);
        }
        if ((low == 1 || low == 7) && audit_mode && ret == 0) {
          put_i32(++audit_commits);
          put_i32(int32_t(getpid()));
          put_i32(int32_t(time(nullptr)));
          int16_t running = 0;
          for (const AuditEntry& e : committed) {
            put_bytes(e.name);
            put_u8(0);
            put_i16(e.compnr);
            put_i16(++running);
            put_i32(int32_t(e.rowid));
          }
          put_u8(0);
        } else if (low == 1 || low == 7) {
          put_i32(-1);
        }
        send_reply("EXE_DB_CNTR ret " + std::to_string(ret) +
                   (audit_mode && (low == 1 || low == 7) ? " tables " + std::to_string(committed.size()) : ""));
        break;
      }
      case 6:
      case 7: {
        const int32_t sid = code == 6 ? get_i32() : 0;
        const int32_t cmd = get_i32();
        const int len = uint16_t(get_i16());
        const std::string data = get_bytes(size_t(len));
        std::string text = std::string(code == 6 ? "EXE_SESSION s_id " + std::to_string(sid) + " " : "EXE_SYSTEM ") +
                           "command " + std::to_string(cmd) + " len " + std::to_string(len);
        int ret = 0;
        if (code == 7 && cmd == 5) {
          ret = (len == 4 && be(reinterpret_cast<const uint8_t*>(data.data()), 4) == 684) ? 0 : 511;
          if (sw.fail5) ret = 511;
        } else if (code == 7 && cmd == 6) {
          const size_t nl = len ? uint8_t(data[0]) : 0;
          if (1 + nl > size_t(len)) malformed("EXE_SYSTEM 6 name length");
          const std::string arg = data.substr(1 + nl);
          text += " name '" + data.substr(1, nl) + "' argument '" + arg + "'";
          open_db(arg);
          text += " file '" + db_path + "'" + (db ? "" : " (cannot open)");
        } else if (code == 7 && cmd == 1) {
          // The client's activity-log settings: the first one starts this
          // process's own log, each is applied as run-time update commands.
          const std::string cmdtext = data.substr(0, data.find('\0'));
          text += " text '" + cmdtext + "'";
          static bool tlat_started = false;
          if (!tlat_started) {
            tlat_initiate();
            tlat_started = true;
          }
          if (al_updreses_by_comstring(cmdtext.c_str(), nullptr) != 0) ret = 402;
        } else if (code == 6 && cmd == 100 && sw.session_faults) {
          // A fault armed for this session: "[NAME:]update=N[@K]", "query=N[@K]",
          // "commit=N", "dieupdate=M" or "diecommit=M".
          const size_t eq = data.find('=');
          const size_t colon = data.find(':');
          const bool aimed = colon != std::string::npos && colon < eq;
          const std::string what = data.substr(aimed ? colon + 1 : 0, eq - (aimed ? colon + 1 : 0));
          const int number = eq == std::string::npos ? 0 : atoi(data.c_str() + eq + 1);
          const size_t at = data.find('@', eq == std::string::npos ? data.size() : eq);
          const int nth = at == std::string::npos ? 1 : atoi(data.c_str() + at + 1);
          text += " arm '" + data + "'";
          if (aimed && driver_name.compare(0, colon, data, 0, colon) != 0) text += " (another driver's)";
          else if (what == "update" && number > 0 && nth > 0) refuse_update[sid] = Armed{number, nth};
          else if (what == "query" && number > 0 && nth > 0) refuse_query[sid] = Armed{number, nth};
          else if (what == "commit" && number > 0) refuse_commit[sid] = number;
          else if (what == "dieupdate" && (number == 1 || number == 2)) die_update[sid] = number;
          else if (what == "diecommit" && (number == 1 || number == 2)) die_commit[sid] = number;
          else ret = 215;
        } else if (!(code == 6 && cmd == 2)) {
          ret = 215;
        }
        if (code == 6 && !sessions.count(sid)) ret = 518;
        if (forced >= 0) ret = forced;
        logline("->", text);
        put_i16(0);
        put_i32(ret);
        send_reply(std::string(code == 6 ? "EXE_SESSION" : "EXE_SYSTEM") + " ret " + std::to_string(ret));
        break;
      }
      case 8: dd_info_table(); break;
      case 9: permission(); break;
      case 12: exe_row_cntr(); break;
      case 13: send_compnr(); break;
      case 14: {
        const std::string table = get_text(8, "table name");
        get_i32(), get_i32(), get_i32();
        const int32_t n = get_i32();
        if (n < 0 || n > 3072) malformed("ALTER_TABLE row length");
        get_bytes(size_t(n));
        logline("->", "ALTER_TABLE table " + table);
        put_i32(215);
        put_i32(0);
        put_bytes(std::string(20, '\0'));
        put_i32(0);
        send_reply("ALTER_TABLE refused");
        break;
      }
      case 10: sql_message(); break;
      case 11: exe_update(); break;
      default:
        malformed("request code " + std::to_string(code) + " unknown");
    }
    // No session's connection keeps a snapshot outside its transaction.
    settle();
    if (const uint32_t ahead = std::exchange(read_ahead_view, 0)) {
      auto it = views.find(ahead);
      if (it != views.end() && it->second) {
        View& v = *it->second;
        const size_t want = v.set_size ? v.set_size
                                       : std::min(size_t(kOwnSetSize) << std::min(v.chunks, 4u), size_t(kOwnSetMax));
        read_ahead(v, std::min(want, kAheadRows));
      }
    }
    if (sw.drop_after >= 0 && request_no >= sw.drop_after) {
      logline("--", "dropping the connection");
      return 1;
    }
  }
  return 0;
}

namespace dbdriver {

void start_log_and_switches(const char* name) {
  // Switches aimed at another driver of the same test are left alone.
  const char* target = getenv("DBDRIVER_TARGET");
  if (!target || !*target || strstr(name, target)) parse_switches();
  driver_name = name;
  // The name begins with the driver's logical name.
  audit_mode = strncmp(name, "audit", 5) == 0;
  // Each line goes out in one write of its own, at its end.
  if (const char* lp = getenv("DBDRIVER_LOG")) {
    if (log_fd >= 0) close(log_fd);
    log_fd = open(lp, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  }
  if (const char* cp = getenv("DBDRIVER_COUNTS"); cp && !counts) counts = drivercounts::map(cp, true);
  static bool registered = false;
  if (!registered) registered = pthread_atfork(nullptr, nullptr, [] { log_pid = counts_pid = 0; }) == 0;
}

int exit_before_connecting() { return int(sw.exit_status); }

namespace {

void on_emergency(intptr_t) {
  static bool running = false;
  if (running) return;
  running = true;
  shut_down();
  running = false;
}

// The program form's signals: the one that came, and the connection's socket.
volatile sig_atomic_t ending_signal = 0;
int signal_socket = -1;

// At the exit after a signal's clean end: the process ends by that signal.
void raise_ending_signal() {
  const int sig = ending_signal;
  if (!sig) return;
  signal(sig, SIG_DFL);
  raise(sig);
}

// An ending signal shuts the connection's read side (shutdown is safe in a
// handler): the wait for the next request (or the rest of this one) then ends,
// and the driver ends the way it does when its client goes, the file closed
// outside the handler.
void on_ending_signal(int sig) {
  const int saved = errno;
  ending_signal = sig;
  shutdown(signal_socket, SHUT_RD);
  errno = saved;
}

}  // namespace

void begin(ipc_stream_pair pair) {
  in = pair[0];
  out = pair[1];
  init_local_dd();
  if (log_fd >= 0) log_write(std::to_string(getpid()) + " START" + (audit_mode ? " audit" : "") + "\n");
}

void as_program() {
  reads_ahead = true;
  // A lost connection (and a crash) ends the process through the emergency
  // handlers: the file is closed there.
  add_emergency(on_emergency, 0);
  // A file-size limit makes writes fail (SQLite reports a full disk) instead
  // of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  if (sw.fsize >= 0) {
    const rlimit r{rlim_t(sw.fsize), rlim_t(sw.fsize)};
    setrlimit(RLIMIT_FSIZE, &r);
  }
  signal_socket = in ? ipc_fileno(reinterpret_cast<ipc_connect*>(in->handle)) : -1;
  int type = 0;
  socklen_t len = sizeof type;
  if (signal_socket < 0 || getsockopt(signal_socket, SOL_SOCKET, SO_TYPE, &type, &len) != 0) return;
  atexit(raise_ending_signal);
  struct sigaction sa = {};
  sa.sa_handler = on_ending_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&sa.sa_mask, sig);
  // A signal ignored when the driver started stays ignored: a client that
  // ignores the terminal's interrupt (the report generator) keeps its driver
  // through it.
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction was = {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

void end() { shut_down(); }

int answer_one() {
  // The end of data usually ends the program inside the read, through the
  // server side and the emergency handlers (status 0); a stream that reports it
  // ends here.
  const int code = sgetc(in);
  if (code < 0) {
    // The client is gone: what it had not committed is rolled back.
    shut_down();
    return 0;
  }
  return serve(code) != 0 ? 0 : -1;
}

}  // namespace dbdriver
