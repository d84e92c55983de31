// Trace printing of rows and columns, the one-column compare and the cursor forms
// of the bind conversions, on hand-made dictionary records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dbc.h"
#include "hand_col.h"

namespace {

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A table whose columns are not in offset order: a combined column, an array, an
// excluded column and the two pseudo-columns among them.
//   offset  0 nr    long    FF FF FF FE            -2
//   offset  4 cnt   short*3 00 01 FF FF 01 2C      1 -1 300
//   offset 10 name  string6 "Smith "
//   offset 16 day   date    00 00 00 01            0001-01-01
//   offset 20 flag  byte    C8                     200
//   offset 21 amt   double  00 00 00 00 00 00 04 40  2.5
//   offset 29 rate  float   00 00 80 BE            -0.25
//   offset 33 note  byte, excluded
//   offset 34 kind  enumerate 03
//   offset 35 _dlock, 39 _compnr
class Print : public ::testing::Test {
 protected:
  // Lists the columns out of offset order, so a walk in column order differs from one in offset
  // order. The row is 41 bytes: 35 bytes of data, then the 4-byte _dlock and the 2-byte _compnr,
  // which start at implicit_offset 35.
  void SetUp() override {
    cols_ = {
        col("tprint.name", DDT_STRING, 10, 6),
        col("tprint.nr", DDT_LONG, 0, 4),
        col("tprint.cnt", DDT_INTEGER, 4, 6, 3, DDC_ARRAY),
        col("tprint.day", DDT_DATE, 16, 4),
        col("tprint.flag", DDT_BYTE, 20, 1),
        col("tprint.amt", DDT_DOUBLE, 21, 8),
        col("tprint.rate", DDT_FLOAT, 29, 4),
        col("tprint.key", DDT_COMBINED, 0, 10),
        col("tprint.note", DDT_BYTE, 33, 1, 1, DDC_EXCLUDED),
        col("tprint.kind", DDT_ENUM, 34, 1),
        col("tprint._dlock", DDT_LONG, 35, 4, 1, DDC_EXCLUDED),
        col("tprint._compnr", DDT_INTEGER, 39, 2, 1, DDC_EXCLUDED),
    };
    // The combined key's parts are nr (cols_[1]) then name (cols_[0]), ended by a null pointer.
    // Its 10 bytes are the 4 of nr followed by the 6 of name. The pointers into cols_ stay valid
    // because the vector is not resized after this.
    key_parts_[0] = &cols_[1];
    key_parts_[1] = &cols_[0];
    key_parts_[2] = nullptr;
    cols_[7].parts = key_parts_;
    table_.columns = cols_.data();
    table_.ncols = int16_t(cols_.size());
    table_.implicit_offset = 35;
    table_.row_length = 41;
    snprintf(table_.name, sizeof table_.name, "tprint");
    // The explicit length 41 keeps the embedded zero bytes. Byte 33 (0x07) belongs to the excluded
    // note column, and the last six bytes are _dlock 9 and _compnr 100.
    row_ = bytes(std::string("\xFF\xFF\xFF\xFE" "\x00\x01\xFF\xFF\x01\x2C" "Smith " "\x00\x00\x00\x01" "\xC8"
                             "\x00\x00\x00\x00\x00\x00\x04\x40" "\x00\x00\x80\xBE" "\x07" "\x03"
                             "\x00\x00\x00\x09" "\x00\x64",
                             41));
  }
  // Finds a column by its full name with a linear search, returning nullptr when no column
  // matches.
  dd_column* c(const char* name) {
    for (dd_column& x : cols_)
      if (strcmp(x.name, name) == 0) return &x;
    return nullptr;
  }
  std::vector<dd_column> cols_;
  dd_column* key_parts_[3];
  dd_table table_{};
  std::vector<uint8_t> row_;
};

// Offset order gives nr, the three cnt elements, name, day, flag, amt, rate and kind. The excluded
// note, the combined key and the pseudo-columns past offset 35 print nothing. Each value is
// followed by one space.
TEST_F(Print, TableRowInOffsetOrderOnStandardError) {
  testing::internal::CaptureStderr();
  print_row_from_table(&table_, row_.data(), "row:");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "row: -2 1 -1 300 'Smith ' 01010001 200 2.500000 -0.250000 3 \n");
}

// In column order name comes first. The row pointer advances by the 35 data bytes, stopping at
// implicit_offset rather than at row_length 41. The text pointer is left on the terminating zero
// so a further call appends.
TEST_F(Print, TableWalkInColumnOrderAdvancesByTheDataLength) {
  char buf[TDB_TRACE_TEXT] = "";
  char* text = buf;
  const uint8_t* at = row_.data();
  _print_row_from_table(&table_, &at, &text);
  EXPECT_STREQ(buf, "'Smith ' -2 1 -1 300 01010001 200 2.500000 -0.250000 3 ");
  EXPECT_EQ(text, buf + strlen(buf));
  EXPECT_EQ(at, row_.data() + 35);
}

// In a packed list the values lie back to back without row offsets. The combined key expands into
// nr and name in part order, so the walk covers 4 + 6 + 1 = 11 bytes.
TEST_F(Print, ColumnListRunsOnThroughCombinedParts) {
  // Packed: key (nr, name), then flag.
  const std::vector<uint8_t> packed = bytes(std::string("\xFF\xFF\xFF\xFE" "Smith " "\xC8", 11));
  dd_column* list[] = {c("tprint.key"), c("tprint.flag"), nullptr};
  testing::internal::CaptureStderr();
  print_row_from_column(list, packed.data(), "key");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "key -2 'Smith ' 200 \n");

  char buf[TDB_TRACE_TEXT];
  // row_from_column writes the same values into the caller's buffer, with no prefix and no
  // newline.
  row_from_column(list, packed.data(), buf);
  EXPECT_STREQ(buf, "-2 'Smith ' 200 ");

  char buf2[TDB_TRACE_TEXT] = "";
  char* text = buf2;
  const uint8_t* at = packed.data();
  _print_row_from_columns(list, &at, &text);
  EXPECT_STREQ(buf2, "-2 'Smith ' 200 ");
  EXPECT_EQ(at, packed.data() + 11);
  EXPECT_EQ(text, buf2 + strlen(buf2));
}

// After printing, the pointer stands past the chosen element: index 0 gives value 1 and an advance
// of 2 bytes, and index 2 gives 300 and an advance of 6 bytes. Index 3 lies outside the three
// elements and -1 lies below them, so both print nothing and leave the pointer where it was.
TEST_F(Print, OneElementOfAnArray) {
  struct Case {
    int index;
    const char* text;
    int advance;
  } cases[] = {{0, "1 ", 2}, {2, "300 ", 6}, {3, "", 0}, {-1, "", 0}};
  for (const Case& k : cases) {
    char buf[TDB_TRACE_TEXT] = "";
    char* text = buf;
    const uint8_t* at = row_.data() + 4;
    print_one_col_index(c("tprint.cnt"), &at, &text, k.index);
    EXPECT_STREQ(buf, k.text) << k.index;
    EXPECT_EQ(at - (row_.data() + 4), k.advance) << k.index;
  }
}

// Asking for one element of a combined column prints a complaint on standard error. It writes no
// text and leaves the pointer unmoved.
TEST_F(Print, OneElementOfACombinedColumnIsRefused) {
  char buf[TDB_TRACE_TEXT] = "";
  char* text = buf;
  const uint8_t* at = row_.data();
  testing::internal::CaptureStderr();
  print_one_col_index(c("tprint.key"), &at, &text, 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Combined & Array not allowed\n");
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(at, row_.data());
}

// Integers are read big-endian and signed where the type is wider than a byte: FF FE gives -2, and
// 80 00 00 01 gives -2147483647. A byte FF prints 255. A zero date prints as blanks.
TEST(PrintValue, OneElementByType) {
  struct Case {
    uint8_t type;
    uint16_t length;
    const char* data;
    const char* text;
    int advance;
  } cases[] = {
      {DDT_BYTE, 1, "\xFF", "255 ", 1},
      {DDT_ENUM, 1, "\x07", "7 ", 1},
      {DDT_INTEGER, 2, "\xFF\xFE", "-2 ", 2},
      {DDT_INTEGER, 2, "\x7F\xFF", "32767 ", 2},
      {DDT_LONG, 4, "\x80\x00\x00\x01", "-2147483647 ", 4},
      {DDT_K, 4, "\x00\x00\x01\x00", "256 ", 4},
      {DDT_U, 4, "\xFF\xFF\xFF\xFF", "-1 ", 4},
      {DDT_V, 4, "\x00\x01\x00\x00", "65536 ", 4},
      {DDT_SET, 4, "\x00\x00\x00\x05", "5 ", 4},
      {DDT_FLOAT, 4, "\x00\x00\x80\xBE", "-0.250000 ", 4},
      {DDT_DOUBLE, 8, "\x00\x00\x00\x00\x00\x00\x04\x40", "2.500000 ", 8},
      {DDT_STRING, 4, "ab  ", "'ab  ' ", 4},
      {DDT_MBSTRING, 3, "xyz", "'xyz' ", 3},
      {DDT_DATE, 4, "\x00\x37\xB9\xDB", "12319999 ", 4},
      {DDT_DATE, 4, "\x00\x00\x00\x00", "         ", 4},
      {DDT_COMBINED, 0, "", "", 0},
      // A long column shorter than its value is passed over, not read beyond.
      {DDT_LONG, 2, "\x00\x01", "", 2},
  };
  // Copying exactly length bytes into the vector keeps any read past the column outside the data.
  for (const Case& k : cases) {
    dd_column cl = col("t.c", k.type, 0, k.length);
    std::vector<uint8_t> data(k.data, k.data + k.length);
    char buf[TDB_TRACE_TEXT] = "";
    char* text = buf;
    const uint8_t* at = data.data();
    _print_one_col(&cl, &at, &text);
    EXPECT_STREQ(buf, k.text) << int(k.type);
    EXPECT_EQ(at - data.data(), k.advance) << int(k.type);
    EXPECT_EQ(text, buf + strlen(buf)) << int(k.type);
  }
}

// Each string needs 3000 bytes plus two quotes and a space, so three need 9009 bytes. The 64 extra
// bytes filled with '#' catch any write beyond TDB_TRACE_TEXT. The text stops at TDB_TRACE_TEXT -
// 1 characters and its terminator.
TEST(PrintValue, LongRowIsCutAtTheTextSize) {
  // Three 3000-byte strings need 9009 bytes of text.
  dd_column s = col("t.s", DDT_STRING, 0, 3000);
  dd_column* list[] = {&s, &s, &s, nullptr};
  const std::vector<uint8_t> data(9000, 'x');
  std::vector<char> buf(TDB_TRACE_TEXT + 64, '#');
  row_from_column(list, data.data(), buf.data());
  const std::string text(buf.data());
  ASSERT_EQ(text.size(), size_t(TDB_TRACE_TEXT - 1));
  const std::string one = "'" + std::string(3000, 'x') + "' ";
  EXPECT_EQ(text, (one + one + one).substr(0, TDB_TRACE_TEXT - 1));
  for (size_t i = TDB_TRACE_TEXT; i < buf.size(); ++i) ASSERT_EQ(buf[i], '#') << i;

  // Printed directly from a position: the same bound from that position.
  std::vector<char> buf2(TDB_TRACE_TEXT + 64, '#');
  // The bound counts from where the text starts. The row pointer still advances over all 9000
  // bytes even though the text is cut.
  buf2[0] = '\0';
  char* text2 = buf2.data();
  const uint8_t* at = data.data();
  _print_row_from_columns(list, &at, &text2);
  EXPECT_EQ(strlen(buf2.data()), size_t(TDB_TRACE_TEXT - 1));
  EXPECT_EQ(text2, buf2.data() + TDB_TRACE_TEXT - 1);
  EXPECT_EQ(at, data.data() + 9000);
  for (size_t i = TDB_TRACE_TEXT; i < buf2.size(); ++i) ASSERT_EQ(buf2[i], '#') << i;
}

// A combined column compares its parts in order, and the first part that differs decides the
// result.
TEST(ColCompare, ByTheColumnsType) {
  dd_column s2 = col("t.s", DDT_INTEGER, 0, 2);
  dd_column t3 = col("t.t", DDT_STRING, 2, 3);
  dd_column* parts[] = {&s2, &t3, nullptr};
  dd_column comb = col("t.c", DDT_COMBINED, 0, 5);
  comb.parts = parts;
  dd_column b1 = col("t.b", DDT_BYTE, 0, 1);
  dd_column l4 = col("t.l", DDT_LONG, 0, 4);
  dd_column f4 = col("t.f", DDT_FLOAT, 0, 4);
  dd_column d8 = col("t.d", DDT_DOUBLE, 0, 8);
  struct Case {
    dd_column* c;
    std::string a, b;
    int sign;
  } cases[] = {
      {&b1, "\x01", "\xFF", -1},
      {&b1, "\x05", "\x05", 0},
      {&s2, std::string("\xFF\xFE", 2), std::string("\x00\x01", 2), -1},  // -2 < 1
      {&s2, std::string("\x01\x00", 2), std::string("\x00\xFF", 2), 1},   // 256 > 255
      {&l4, std::string("\x80\x00\x00\x00", 4), std::string("\x7F\xFF\xFF\xFF", 4), -1},
      {&l4, std::string("\x00\x00\x00\x07", 4), std::string("\x00\x00\x00\x07", 4), 0},
      {&f4, std::string("\x00\x00\x80\xBE", 4), std::string("\x00\x00\x80\x3E", 4), -1},  // -0.25 < 0.25
      {&d8, std::string("\x00\x00\x00\x00\x00\x00\x04\x40", 8), std::string("\x00\x00\x00\x00\x00\x00\x00\x40", 8),
       1},  // 2.5 > 2
      {&t3, "abd", "abc", 1},
      {&t3, "abc", "abc", 0},
      {&comb, std::string("\x00\x01" "abc", 5), std::string("\x00\x01" "abd", 5), -1},  // second part decides
      {&comb, std::string("\x00\x02" "abc", 5), std::string("\x00\x01" "abd", 5), 1},   // first part decides
      {&comb, std::string("\x00\x02" "abc", 5), std::string("\x00\x02" "abc", 5), 0},
  };
  for (const Case& k : cases) {
    const int r = col_compare(k.a.data(), k.b.data(), k.c);
    // Only the sign of the result is checked, folded to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), k.sign) << k.c->name << " " << k.a;
  }
}

// The bind places a two-byte host variable at offset 4 of the row as a four-byte column, so -2 is
// written as FF FF FF FE. Reading back 80 00 00 01 leaves 1 in the variable.
TEST(CursorBinds, ConvertWithTheCursorsOwnBinds) {
  int16_t var = -2;
  int_bind b{};
  b.addr = &var;
  b.size = 2;
  b.offset = 4;
  b.coltype = 3;
  b.hosttype = 2;
  b.count = 1;
  tdb_cursor cur{};
  cur.binds = &b;
  cur.nbinds = 1;
  uint8_t row[16] = {};
  EXPECT_EQ(tdb_bind_to_buf(&cur, row), row);
  EXPECT_EQ(0, memcmp(row + 4, "\xFF\xFF\xFF\xFE", 4));
  memcpy(row + 4, "\x80\x00\x00\x01", 4);
  EXPECT_EQ(tdb_buf_to_bind(&cur, row), 0);
  EXPECT_EQ(var, 1);
}

// With no binds, the binds pointer stands for the caller's own record. tdb_bind_to_buf returns
// that record instead of filling row, and tdb_buf_to_bind changes neither the record nor row.
TEST(CursorBinds, WithoutBindsTheCallersRecordIsTheRow) {
  uint8_t record[16];
  memset(record, 0x5A, sizeof record);
  tdb_cursor cur{};
  cur.binds = reinterpret_cast<int_bind*>(record);
  cur.nbinds = 0;
  uint8_t row[16] = {};
  EXPECT_EQ(tdb_bind_to_buf(&cur, row), static_cast<void*>(record));
  EXPECT_EQ(tdb_buf_to_bind(&cur, row), 0);
  EXPECT_EQ(record[0], 0x5A);
  EXPECT_EQ(row[0], 0);
}

}  // namespace
