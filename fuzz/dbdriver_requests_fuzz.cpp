// The stand-in driver's request parsers (tools/dbdriver): any bytes after a
// request code are parsed to the request's end or refused as malformed, without
// reading or writing out of bounds; answers go to a byte array. Db views are
// evaluated over a small table in memory.
#define DBDRIVER_FUZZ 1
#include "../tools/dbdriver/dbdriver.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = false;
  if (!started) {
    setenv("TSE", "/nonexistent-installation", 1);
    init_local_dd();
    parse_switches();  // none are set: every request takes its plain path
    // A session and a small table in memory, so that db views and table actions
    // are evaluated, not only read.
    sessions[1] = true;
    sqlite3_open(":memory:", &db);
    sqlv::prepare_connection(db);
    sqlite3_exec(db,
                 "CREATE TABLE tttst001 (a TEXT, b INTEGER, _compnr INTEGER);"
                 "INSERT INTO tttst001 VALUES ('ab', -123, 0), ('ab', 7, 0), ('ac', -1, 0), ('b', 0, 0);",
                 nullptr, nullptr, nullptr);
    Layout l;
    l.cols = {{"a", 4, 0, 6, 1}, {"b", 2, 4, 2, 1}};
    l.keys = {{0, 1}};
    l.data_length = 6;
    layouts["tttst001"] = l;
    started = true;
  }
  if (size == 0 || size > 1 << 16) return 0;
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
  views.clear();
  hexbuf.clear();
  reply.clear();
  return 0;
}
