// In-memory database client of the report tests: the tdb_ entry points the
// generator calls, over rows kept per table and sorted by the current index as
// the test installation's dictionary describes it. Binds convert as the client
// converts them (strings copied blank-padded, without terminator). Row actions
// 1, 5, 7, 11, 13, 17, 19 and table action 3 (change_order) are done; any other
// action fails with 215. Every call is logged.
#pragma once
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace fake_tdb {

// One row of a table, built column by column on the table's default row.
class Row {
 public:
  explicit Row(const std::string& table);
  // Strings are blank-padded to the column's length; numbers in the column's
  // byte order. index: the element of an array column, from 1.
  Row& s(const std::string& column, const std::string& value, int index = 1);
  Row& n(const std::string& column, long value, int index = 1);
  // Raw bytes at the column's start (binary packed text).
  Row& raw(const std::string& column, const std::string& bytes);
  // The bytes of a column as the row holds them.
  std::string column(const std::string& column) const;
  const std::string& table() const { return table_; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string table_, bytes_;
};

// Every row, switch, cursor and logged call goes: the client as at the start
// of a process.
void reset();
void add(const Row& row);
// The next open of the table fails with this error number.
void fail_open(const std::string& table, int tdb_errno);
// The index switch fails with this error number.
void fail_change_order(int tdb_errno);
// The calls made so far, one line each ("tdb_open ttadv330", "ttadv330 db_eq 0").
const std::vector<std::string>& calls();
// Only the row actions on one table, as "<action> <result>".
std::vector<std::string> actions(const std::string& table);

}  // namespace fake_tdb
