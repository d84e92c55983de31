// Row and key helpers on the fixture tables, and enumerate texts.
#include "byteorder.h"
#include "fpformat.h"
#include "mal.h"
#include "qpd_test.h"

namespace {

using Row = qpdtest::Dict;

std::string hex(const char* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[static_cast<unsigned char>(p[i]) >> 4];
    s += d[static_cast<unsigned char>(p[i]) & 15];
  }
  return s;
}

TEST_F(Row, KeyThroughACombinedColumnPacksAndRestores) {
  dd_table* t = ddtable("tqdde103");
  ASSERT_NE(t, nullptr);
  char row[64] = {};
  dd_column* cs = ddcolumn("tqdde103.cs");
  dd_column* cl = ddcolumn("tqdde103.cl");
  dd_column* cd = ddcolumn("tqdde103.cd");
  const char s2[] = "\x12\x34", l4[] = "\x01\x02\x03\x04";
  memcpy(row + cs->offset, s2, 2);
  memcpy(row + cl->offset, l4, 4);
  double_in(2.5, row + cd->offset);
  char buf[32];
  dd_key* key = key_desc(t, 1);
  char* end = tdb_extract_key(buf, row, key);
  ASSERT_EQ(end - buf, 14);
  char expect[14];
  memcpy(expect, s2, 2);
  memcpy(expect + 2, l4, 4);
  double_in(2.5, expect + 6);
  EXPECT_EQ(hex(buf, 14), hex(expect, 14));
  char back[64] = {};
  EXPECT_EQ(tdb_fill_key(back, buf, key) - buf, 14);
  EXPECT_EQ(hex(back + cs->offset, 2), "1234");
  EXPECT_EQ(hex(back + cl->offset, 4), "01020304");
  EXPECT_EQ(double_out(back + cd->offset), 2.5);
  EXPECT_EQ(tdb_compare_key(buf, buf, key), 0);
  EXPECT_EQ(tdb_compare_key_in_row(row, back, key), 0);
  // Only the first entry.
  dd_column* cols[] = {cs, cl, nullptr};
  EXPECT_EQ(tdb_extract_n_cols(buf, row, cols, 1) - buf, 2);
  memset(back, 0, sizeof back);
  EXPECT_EQ(tdb_fill_n_cols(back, buf, cols, 1) - buf, 2);
  EXPECT_EQ(hex(back + cl->offset, 4), "00000000");
}

TEST_F(Row, ComparisonsByType) {
  ASSERT_NE(ddtable("tqdde149"), nullptr);
  ASSERT_NE(ddtable("tqdde103"), nullptr);
  struct Case {
    const char* column;
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"tqdde103.cs", "\xff\xfe", "\x00\x01", -1},          // signed 16 bits
      {"tqdde149.st", "\xff", "\x01", 1},                    // unsigned byte
      {"tqdde103.cl", "\x80\x00\x00\x00", "\x7f\xff\xff\xff", -1},
      {"tqdde103.cl", "\x00\x00\x00\x05", "\x00\x00\x00\x05", 0},
      {"tqdde103.txt", "abcdz", "abcda", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    dd_column* col = ddcolumn(c.column);
    ASSERT_NE(col, nullptr);
    char r1[64] = {}, r2[64] = {};
    memcpy(r1 + col->offset, c.a, col->length);
    memcpy(r2 + col->offset, c.b, col->length);
    int got = compare_column(r1, r2, col);
    EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.want);
    dd_column* list[] = {col, nullptr};
    got = tdb_compare_cols(r1 + col->offset, r2 + col->offset, list);
    EXPECT_EQ(got < 0 ? -1 : got > 0 ? 1 : 0, c.want);
  }
  dd_column* f = ddcolumn("tqdde149.cf");
  char r1[64] = {}, r2[64] = {};
  float_in(1.5, r1 + f->offset);
  float_in(-2.0, r2 + f->offset);
  EXPECT_EQ(compare_column(r1, r2, f), 1);
  EXPECT_EQ(compare_column(r2, r1, f), -1);
  EXPECT_EQ(compare_column(r1, r1, f), 0);
  EXPECT_EQ(compare_column(r1, r2, ddcolumn("tqdde143.mk") ? ddcolumn("tqdde143.mk") : f), 0);
}

TEST_F(Row, UnknownTypeIsLoggedNotFatal) {
  dd_column odd = {};
  odd.type = 0;
  odd.length = 2;
  strcpy(odd.name, "tqdde999.odd");
  EXPECT_EQ(compare_column("ab", "cd", &odd), 0);
  EXPECT_TRUE(reports_.has("Unknown type in compare_column tqdde999.odd : 00")) << reports_.joined();
  dd_column* list[] = {&odd, nullptr};
  EXPECT_EQ(tdb_compare_cols("ab", "cd", list), 0);
  EXPECT_TRUE(reports_.has("unknown type in compare cols 00")) << reports_.joined();
  char row[8];
  fill_default(&odd, row, "1");
  EXPECT_TRUE(reports_.has("(2) unknown type in fill_default 00")) << reports_.joined();
}

TEST_F(Row, DefaultsAndLists) {
  dd_table* t = ddtable("tqdde103");
  ASSERT_NE(t, nullptr);
  char row[128];
  memset(row, 'x', sizeof row);
  fill_default_row(t, row);
  dd_column* txt = ddcolumn("tqdde103.txt");
  EXPECT_EQ(std::string(row + txt->offset, 5), "abcde");
  EXPECT_EQ(hex(row + ddcolumn("tqdde103.cl")->offset, 4), "00000000");
  EXPECT_EQ(row[t->implicit_offset], 'x');  // excluded columns keep their bytes
  dd_column* sorted[1024];
  sort_columns_by_offset(t, sorted);
  for (int i = 1; sorted[i]; ++i) EXPECT_LT(sorted[i - 1]->offset, sorted[i]->offset);
  EXPECT_EQ(get_nr_columns(sorted), 8);  // the F columns less the combined one
  dd_column** fresh = list_index_columns(t, 1, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(get_nr_columns(fresh), 3);
  EXPECT_EQ(fresh[1], ddcolumn("tqdde103.cl"));
  mal_free(fresh);
  dd_column* flat[1024];
  list_column_columns(ddcolumn("tqdde103.ld"), flat);
  EXPECT_EQ(get_nr_columns(flat), 2);
  dd_column* with_excluded[] = {ddcolumn("tqdde103._dlock"), txt, nullptr};
  list_all_columns(flat, with_excluded);
  EXPECT_EQ(flat[0], txt);
  EXPECT_EQ(flat[1], nullptr);
}

TEST_F(Row, EnumerateAndSetTexts) {
  ASSERT_NE(read_domain_list("qd"), nullptr);
  dd_domain* st = dddomain("qdstate");
  ASSERT_NE(st, nullptr);
  // Two language blocks of three constants, equal keywords and values.
  dd_enum_def* b2 = get_enum_def(st, '2');
  dd_enum_def* b3 = get_enum_def(st, '3');
  ASSERT_NE(b2, nullptr);
  ASSERT_NE(b3, nullptr);
  ASSERT_EQ(b2->count, 3);
  ASSERT_EQ(b3->count, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b2->constants[i].keyword, b3->constants[i].keyword);
    EXPECT_EQ(b2->constants[i].value, b3->constants[i].value);
  }
  EXPECT_STREQ(b2->constants[0].description, "Open");
  EXPECT_STREQ(b3->constants[0].description, "Auf");
  EXPECT_STREQ(b2->constants[2].description, "A~B");  // an escaped tilde
  EXPECT_STREQ(b3->constants[2].description, "T\\S");
  EXPECT_EQ(b2->max_desc_len, 6);
  EXPECT_EQ(get_enum_def(st, '7'), nullptr);
  EXPECT_TRUE(reports_.has("Language 7 error in domain 'qdstate'")) << reports_.joined();
  char out[256];
  EXPECT_EQ(get_enum_descr(st, 2, '3', out), 1);
  EXPECT_STREQ(out, "Zu");
  EXPECT_EQ(get_enum_descr(st, 9, -1, out), 0);
  EXPECT_EQ(enum_keyw_const(st, "closed"), 2);
  EXPECT_EQ(enum_keyw_const(st, "close"), 0);
  // Case-insensitive prefix, exact match, word match; allowed values.
  EXPECT_EQ(get_enum_const(st, "clo", nullptr), 2);
  EXPECT_EQ(get_enum_const(st, "Open", nullptr), 1);
  EXPECT_EQ(get_enum_const(st, "B", nullptr), 0);
  EXPECT_EQ(get_enum_const(st, "Closed", "\x01\x03"), 0);
  EXPECT_EQ(get_enum_const(st, "a~b", nullptr), 3);
  dd_domain* fl = dddomain("qdflags");
  ASSERT_NE(fl, nullptr);
  EXPECT_EQ(get_enum_descr(fl, 5, '2', out), 1);
  EXPECT_STREQ(out, "Red/Blue");
  EXPECT_EQ(get_enum_descr(fl, 8, '2', out), 0);
  EXPECT_EQ(get_enum_descr(fl, 0, '2', out), 1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(get_enum_const(fl, "Red/Bl", nullptr), 5);
  EXPECT_EQ(get_enum_const(fl, "", nullptr), 0);
  int32_t lo = -1, hi = -1;
  get_enum_minmax(fl, &lo, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 7);
  get_enum_minmax(dddomain("qdebig"), &lo, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3);
  get_enum_minmax(dddomain("qdl"), &lo, nullptr);
  EXPECT_EQ(lo, 0);
}

TEST_F(Row, HighBytesFoldInTheCaseInsensitivePass) {
  ASSERT_NE(read_domain_list("qd"), nullptr);
  // A description with a byte from 0x80 on, found through its folded form.
  dd_domain* d = dddomain("qdhigh");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(get_enum_const(d, "\xc9t\xc9", nullptr), 1);  // the exact text
  EXPECT_EQ(get_enum_const(d, "\xe9t\xe9", nullptr), 1);  // lower case of a byte from 0x80 on
}

// A default of a 32-bit type is read as a 32-bit long: a number beyond the range
// is the range's end, never a wrapped value of the other sign.
TEST_F(Row, LongDefaultsBeyondTheRangeAreItsEnd) {
  const struct {
    uint8_t type;
    const char* text;
    const char* bytes;
  } cases[] = {
      {DDT_LONG, "2147483647", "7fffffff"},  {DDT_LONG, "2147483648", "7fffffff"},
      {DDT_LONG, "3000000000", "7fffffff"},  {DDT_LONG, "-2147483648", "80000000"},
      {DDT_LONG, "-2147483649", "80000000"}, {DDT_DATE, "4294967297", "7fffffff"},
      {DDT_SET, "-99999999999", "80000000"}, {DDT_LONG, " -12x", "fffffff4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    dd_column col{};
    col.type = c.type;
    col.length = 4;
    col.depth = 1;
    char row[4];
    fill_default(&col, row, c.text);
    EXPECT_EQ(hex(row, 4), c.bytes);
  }
}

// A multibyte text default takes whole characters: a four-byte character that
// does not fit the element (or is cut short in the text) leaves blanks, never a
// lead byte that would take the bytes after the field as its own.
TEST_F(Row, MultibyteDefaultsTakeWholeCharacters) {
  const std::string wide = "\x9b\x01\x02\x03";
  const struct {
    uint16_t length;
    uint8_t depth;
    std::string text;
    std::string row;
  } cases[] = {
      {6, 1, "ab" + wide + "xyz", "ab" + wide},
      {5, 1, "abcd" + wide, "abcd "},
      {5, 1, "ab" + wide, "ab   "},
      {8, 2, "a" + wide, "a   a   "},
      {8, 2, "ab" + wide, "ab  ab  "},
      {6, 1, "ab\x9b\x01", "ab    "},
      {4, 1, wide + "z", wide},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.text.data(), c.text.size()));
    dd_column col{};
    col.type = DDT_MBSTRING;
    col.length = c.length;
    col.depth = c.depth;
    col.flags = c.depth > 1 ? DDC_ARRAY : 0;
    char row[16];
    memset(row, 'x', sizeof row);
    fill_default(&col, row, c.text.c_str());
    EXPECT_EQ(hex(row, c.length + 1), hex((c.row + "x").data(), c.length + 1));
  }
  // Single-byte text is cut at its length, whatever its bytes.
  dd_column s{};
  s.type = DDT_STRING;
  s.length = 3;
  s.depth = 1;
  char row[4] = {'x', 'x', 'x', 'x'};
  fill_default(&s, row, ("ab" + wide).c_str());
  EXPECT_EQ(hex(row, 4), "61629b78");
}

// The domains of a domain file held in text (room for n).
void parse_domains(const std::string& text, dd_domain* domains) {
  STREAM* s = sopenFixedByteArray(const_cast<char*>(text.data()), int32_t(text.size()), "r");
  ASSERT_NE(s, nullptr);
  read_doma_geg(s, domains);
  sclose(s);
}

// The text of get_enum_const is taken by characters: at most 127 of them, a
// four-byte character never cut, folded or split at one of its bytes, and never
// matched from inside.
TEST_F(Row, EnumerateTextsAreTakenByCharacters) {
  const std::string w1 = "\x9b\x01\x02\x03", w2 = "\x9b\x05\x06\x07", b126(126, 'b');
  dd_domain e[1] = {};
  parse_domains("D\n:N    xxenum\n:T    e2\n:B    5\n 001a~\x9b\x01\x02Q\n 002b~" + b126 + w1 + "X\n 003c~" + b126 + w2 +
                    "\n 004d~A\x9b\x01\x20QR\n 005e~z" + w1 + "Y next\n",
                e);
  ASSERT_NE(e[0].enum_defs, nullptr);
  ASSERT_EQ(e[0].enum_defs->count, 5);
  const struct {
    std::string text;
    int32_t value;
  } cases[] = {
      {"\x9b\x01\x02q", 0},   // another character than 9B 01 02 'Q'
      {"\x9b\x01\x02Q", 1},
      {b126 + w2, 3},           // 127 characters, the last of four bytes
      {b126 + w2 + "tail", 3},  // cut after 127 characters
      {"QR", 0},                // inside a character, after its byte 0x20
      {"Z" + w1 + "y", 5},      // folded around a four-byte character
      {"NEXT", 5},              // a word behind a blank
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex(c.text.data(), c.text.size()));
    EXPECT_EQ(get_enum_const(&e[0], c.text.c_str(), nullptr), c.value);
  }
  dd_domain s[1] = {};
  parse_domains("D\n:N    xxset\n:T    p2\n:B    2\n 001a~\x9b\x01\x2f\x41x\n 002b~A\n", s);
  ASSERT_NE(s[0].enum_defs, nullptr);
  EXPECT_EQ(get_enum_const(&s[0], "\x9b\x01\x2f\x41", nullptr), 1);  // its byte 0x2F is no '/'
  EXPECT_EQ(get_enum_const(&s[0], ("\x9b\x01\x2f\x41/A"), nullptr), 3);
}

// A constant without a description in the user's language matches only the
// empty text: the others find their constants by prefix, case and word.
TEST_F(Row, AnEmptyDescriptionIsNoPrefixOfEveryText) {
  dd_domain d[1] = {};
  parse_domains("D\n:N    xxenum\n:T    e2\n:B    4\n 001o~Open order\n 002c~Closed\n 005e~\n 006x~Order open\n", d);
  ASSERT_NE(d[0].enum_defs, nullptr);
  ASSERT_EQ(d[0].enum_defs->count, 4);
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"", 5}, {"cl", 2}, {"open", 1}, {"ORDER", 6}, {"Closed!", 2}, {"x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(get_enum_const(&d[0], c.text, nullptr), c.value);
  }
}

// Combined columns made by hand that name each other: the key-part search
// stops at the nesting limit.
TEST(KeyPart, CombinedColumnsThatNameEachOtherEnd) {
  dd_column a{}, b{}, plain{}, other{};
  dd_column* a_parts[] = {&b, &plain, nullptr};
  dd_column* b_parts[] = {&a, nullptr};
  a.type = DDT_COMBINED;
  a.parts = a_parts;
  b.type = DDT_COMBINED;
  b.parts = b_parts;
  dd_column* key[] = {&a, nullptr};
  EXPECT_EQ(is_key_part(key, &plain), 1);
  EXPECT_EQ(is_key_part(key, &other), 0);
}

}  // namespace
