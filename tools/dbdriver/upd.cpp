// Decoding the reduced records of an update store (see upd.h).
#include "upd.h"

#include <cstring>

namespace upd {

// Builds the store's column list: three columns of type 3, 4 bytes, depth 1 for the header longs,
// then one column per dictionary entry. A depth below 2 becomes 1. Numeric and date-like types map
// to fixed sizes, and an unknown type throws Bad.
std::vector<Column> store_columns(const std::vector<Column>& dict) {
  std::vector<Column> out(3, Column{3, 4, 1});
  for (const Column& d : dict) {
    Column c;
    c.depth = d.depth < 2 ? 1 : d.depth;
    switch (d.type) {
      case 1: case 11: c.type = 1; c.size = 1; break;
      case 2: c.type = 2; c.size = 2; break;
      case 3: case 7: case 8: case 9: case 10: case 12: c.type = 3; c.size = 4; break;
      case 4: c.type = 4; c.size = 4; break;
      case 5: c.type = 5; c.size = 8; break;
      case 6: case 14:
        // String length is shared across the elements. For example, {6, 12, 1} gives 12 bytes at
        // depth 1, which is over 8 and so type 7. {6, 4, 1} stays type 6 with 4 bytes.
        c.size = d.size / c.depth;
        c.type = (c.depth == 1 && c.size > 8) ? 7 : 6;
        break;
      default: throw Bad{"column type " + std::to_string(d.type)};
    }
    out.push_back(c);
  }
  return out;
}

// For the three longs plus a 4-byte string and a short, this gives 12 + 4 + 2 = 18.
size_t row_bytes(const std::vector<Column>& cols) {
  size_t n = 0;
  for (const Column& c : cols) n += size_t(c.size) * size_t(c.depth);
  return n;
}

// Reads big-endian, and the caller must have checked that four bytes remain.
uint32_t be32(const std::string& row, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = v << 8 | uint8_t(row[at + i]);
  return v;
}

std::vector<std::string> decode(const std::vector<Column>& cols, const std::string& storage, uint32_t entries,
                                bool nulls) {
  const size_t width = row_bytes(cols);
  std::vector<size_t> offset;
  // Offsets are running sums of the column widths; the 18-byte example gives 0, 4, 8, 12, 16.
  for (size_t i = 0, at = 0; i < cols.size(); ++i) {
    offset.push_back(at);
    at += size_t(cols[i].size) * size_t(cols[i].depth);
  }
  // Entries beyond what the bytes could hold are refused before any work.
  if (entries > storage.size() / 7) throw Bad{"row count " + std::to_string(entries) + " for " +
                                              std::to_string(storage.size()) + " bytes"};
  std::vector<std::string> rows;
  // The check above bounds this reserve. Each record needs at least 7 bytes, a 4-byte entry number
  // and one 3-byte item header.
  rows.reserve(entries);
  // The work row carries the previous row forward, and each item overwrites only its own column.
  // It starts zeroed for the first row.
  std::string work(width, '\0');
  // A column without an item keeps its state from the row before.
  std::string null(cols.size(), '\0');
  size_t p = 0;
  // p never passes the end, so the subtraction cannot wrap.
  auto need = [&](size_t n) {
    if (storage.size() - p < n) throw Bad{"record " + std::to_string(rows.size() + 1) + " cut short"};
  };
  // Entry numbers must run 1, 2, 3… in turn.
  for (uint32_t e = 1; e <= entries; ++e) {
    need(4);
    const uint32_t number = be32(storage, p);
    p += 4;
    if (number != e) throw Bad{"entry number " + std::to_string(number) + " where " + std::to_string(e) + " was due"};
    // Column numbers are 1-based and must rise strictly within a record.
    size_t last = 0;
    for (;;) {
      need(3);
      const size_t col = size_t(uint8_t(storage[p])) << 8 | uint8_t(storage[p + 1]);
      const uint8_t state = uint8_t(storage[p + 2]);
      p += 3;
      if (col <= last || col > cols.size()) throw Bad{"column number " + std::to_string(col)};
      last = col;
      const Column& c = cols[col - 1];
      const size_t bytes = size_t(c.size) * size_t(c.depth);
      // Bit 0 means a value follows. Bit 0x04 without bit 0 marks the column NULL, and any other
      // state clears the mark.
      null[col - 1] = char(!(state & 1) && (state & 0x04) ? 1 : 0);
      if (state & 1) {
        // A long text has a 2-byte length and is padded with spaces to the full width; "abc" in a
        // 12-byte column becomes "abc" and nine blanks.
        if (c.type == 7) {
          need(2);
          const size_t len = size_t(uint8_t(storage[p])) << 8 | uint8_t(storage[p + 1]);
          p += 2;
          if (len > bytes) throw Bad{"text of " + std::to_string(len) + " bytes in a column of " +
                                     std::to_string(bytes)};
          need(len);
          memset(&work[offset[col - 1]], ' ', bytes);
          if (len) memcpy(&work[offset[col - 1]], storage.data() + p, len);
          p += len;
        } else {
          need(bytes);
          if (bytes) memcpy(&work[offset[col - 1]], storage.data() + p, bytes);
          p += bytes;
        }
      }
      // Bit 0x10 closes the record.
      if (state & 0x10) break;
    }
    std::string& row = rows.emplace_back(work);
    if (nulls) row += null;
  }
  // Leftover bytes are refused, so the storage must hold exactly entries records.
  if (p != storage.size()) throw Bad{std::to_string(storage.size() - p) + " bytes after the last record"};
  return rows;
}

}  // namespace upd
