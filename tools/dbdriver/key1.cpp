// Key 1 of a table in the stand-in driver's SQLite file (see key1.h).
#include "key1.h"

namespace key1 {

// NULL shows as the word NULL, and non-text values show as SQLite's text of them, unquoted. Text
// loses its trailing spaces, is cut to max bytes with "..." added, and is quoted: "AB   " with max
// 1 gives 'A...'.
std::string shown(sqlite3_stmt* st, int idx, bool text, size_t max) {
  if (sqlite3_column_type(st, idx) == SQLITE_NULL) return "NULL";
  const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, idx));
  std::string v(t ? t : "", size_t(sqlite3_column_bytes(st, idx)));
  if (!text) return v;
  while (!v.empty() && v.back() == ' ') v.pop_back();
  if (v.size() > max) v = v.substr(0, max) + "...";
  return "'" + v + "'";
}

std::string columns(const std::vector<Part>& parts) {
  // _compnr comes first, and text parts get COLLATE RTRIM so that values differing only in
  // trailing spaces group together, matching the trimming in shown.
  std::string cols = "\"_compnr\"";
  for (const Part& p : parts) cols += ", " + p.sql + (p.text ? " COLLATE RTRIM" : "");
  return cols;
}

std::string names(const std::vector<Part>& parts) {
  std::string out;
  for (const Part& p : parts) out += (out.empty() ? "" : ", ") + p.name;
  return out;
}

// The result columns are the company at 0, the parts at 1..n and the count at n+1. The result is
// empty when the prepare fails or no key occurs twice.
std::string duplicate(sqlite3* db, const std::string& table, const std::vector<Part>& parts, size_t max) {
  const std::string cols = columns(parts);
  const std::string sql = "SELECT " + cols + ", count(*) FROM \"" + table + "\" GROUP BY " + cols +
                          " HAVING count(*) > 1 LIMIT 1";
  sqlite3_stmt* st = nullptr;
  std::string found;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    std::string values;
    for (size_t i = 0; i < parts.size(); ++i)
      values += (values.empty() ? "" : ", ") + shown(st, int(i) + 1, parts[i].text, max);
    found = std::to_string(sqlite3_column_int64(st, int(parts.size()) + 1)) + " rows of table " + table +
            " of company " + std::to_string(sqlite3_column_int64(st, 0)) + " hold the same key 1 (" +
            names(parts) + "): (" + values + ")";
  }
  sqlite3_finalize(st);
  return found;
}

}  // namespace key1
