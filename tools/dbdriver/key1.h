// Key 1 of a table in the stand-in driver's SQLite file: its columns as the
// file names them, and the check that no two rows of one company hold the
// same value of it (shared by the driver and the fixture builder mksqlite).
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace key1 {

// One element of a key: its column in SQL (quoted), its name in the messages
// and whether it is a string.
struct Part {
  std::string sql;
  std::string name;
  bool text;
};

// A stored value as the messages show it: a string in quotes without its
// trailing blanks (cut to max characters and "..."), a number as SQLite gives it.
std::string shown(sqlite3_stmt* st, int idx, bool text, size_t max);
// "_compnr" and the parts, as an index or a GROUP BY lists them (strings
// compared without trailing blanks).
std::string columns(const std::vector<Part>& parts);
// The parts' names, separated by ", ".
std::string names(const std::vector<Part>& parts);
// The first company and key value that more than one row of table holds:
// "N rows of table T of company C hold the same key 1 (names): (values)", the
// values shown with at most max characters; empty when there is none (or the
// query fails).
std::string duplicate(sqlite3* db, const std::string& table, const std::vector<Part>& parts, size_t max);

}  // namespace key1
