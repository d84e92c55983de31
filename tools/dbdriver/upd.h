// The stand-in driver's own reader of EXE_UPDATE bodies: the row-store stream
// form of each table's update store, decoded record by record against the
// columns that the client's update store has for the table.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

namespace upd {

struct Bad {
  std::string what;
};

// One column of the update store: store type (1 byte, 2 short, 3 long, 4 float,
// 5 double, 6 string, 7 long string), bytes per element, elements.
struct Column {
  int type = 0, size = 0, depth = 1;
};

// The store columns of a table whose columns (in offset order) have these
// dictionary types, lengths and depths: the three header longs first.
std::vector<Column> store_columns(const std::vector<Column>& dict);
// Bytes of one store row.
size_t row_bytes(const std::vector<Column>& cols);

// Decodes the storage of a delta-reduced store holding entries rows: each row
// expanded, columns back to back; with nulls, behind them one byte per column,
// 1 where the column is NULL. Throws Bad when the bytes do not hold exactly
// that many well-formed records.
std::vector<std::string> decode(const std::vector<Column>& cols, const std::string& storage, uint32_t entries,
                                bool nulls = false);

uint32_t be32(const std::string& row, size_t at);

}  // namespace upd
