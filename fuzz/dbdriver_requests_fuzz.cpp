// The stand-in driver's request parsers (tools/dbdriver): any bytes after a
// request code are parsed to the request's end or refused as malformed, without
// reading or writing out of bounds; answers go to a byte array. Db views are
// evaluated over a small table in memory.
//
// Every input starts from the same driver: its SQLite database, sessions,
// layouts, views, kept statements and plans, locks and kept rows are made
// afresh before each one, so that what an input does depends on that input
// alone and a finding reproduces by itself.
#define DBDRIVER_FUZZ 1
#include "../tools/dbdriver/dbdriver.cpp"

namespace {

// The database as every input finds it: the table and its rows. Made again
// only when the input before changed rows or the schema (most inputs change
// nothing), which is cheaper than a new database per input.
int64_t fresh_changes = -1;
int fresh_schema = -1;

int schema_version() {
  sqlite3_stmt* st = nullptr;
  int v = -1;
  if (sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int(st, 0);
  sqlite3_finalize(st);
  return v;
}

void reset_database() {
  if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  if (db && db_path.empty() && sqlite3_total_changes64(db) == fresh_changes && schema_version() == fresh_schema) return;
  // The connections go with their kept statements (a file the input opened
  // has one of its own and one a session), and the tables have no indexes yet.
  close_all_connections();
  db_path.clear();
  indexed.clear();
  sqlite3_open(":memory:", &db);
  sqlv::prepare_connection(db);
  sqlite3_exec(db,
               "CREATE TABLE tttst001 (a TEXT, b INTEGER, _compnr INTEGER);"
               "INSERT INTO tttst001 VALUES ('ab', -123, 0), ('ab', 7, 0), ('ac', -1, 0), ('b', 0, 0);",
               nullptr, nullptr, nullptr);
  fresh_changes = sqlite3_total_changes64(db);
  fresh_schema = schema_version();
}

// The driver as every input finds it: one session and a small table in
// memory, so that db views and table actions are evaluated, not only read.
void reset_driver() {
  views.clear();  // their statements before the database they run on
  schema_changed();  // the kept statements, plans and equality reads
  reset_database();
  layouts.clear();
  Layout l;
  l.cols = {{"a", 4, 0, 6, 1}, {"b", 2, 4, 2, 1}};
  l.keys = {{0, 1}};
  l.data_length = 6;
  layouts["tttst001"] = l;
  dd_asked.clear();
  sessions.clear();
  sessions[1] = true;
  next_session = 1;
  compnr_env.clear();
  have_map = false;
  compnr_map.clear();
  changing_session = 0;
  table_locks.clear();
  views.clear();
  next_view_id = 1;
  dbv_dd_asked.clear();
  kept_updates.clear();
  readonly_sessions.clear();
  refuse_update.clear();
  refuse_commit.clear();
  compiled_views.clear();
  audit_mode = false;
  audit_commits = 0;
  audit_pending.clear();
  refs_off = false;
  request_no = 0;
  forced_ret = -1;
  refused = -1;
  hexbuf.clear();
  reply.clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    setenv("TSE", "/nonexistent-installation", 1);
    init_local_dd();
    parse_switches();  // none are set: every request takes its plain path
    started = true;
  }
  if (size == 0 || size > 1 << 16) return 0;
  reset_driver();
  std::vector<uint8_t> bytes(data + 1, data + size);
  in = sopenFixedByteArray(bytes.data(), int32_t(bytes.size()), "r");
  out = sopenVariableByteArray("w", 4096, 0);
  if (in && out) {
    try {
      serve(data[0] % 16);
    } catch (const Malformed&) {
    }
  }
  if (in) sclose(in);
  if (out) sclose(out);
  in = out = nullptr;
  // Nothing of this input is held into the next (nor seen as a leak).
  views.clear();
  kept_updates.clear();
  audit_pending.clear();
  hexbuf.clear();
  reply.clear();
  return 0;
}
