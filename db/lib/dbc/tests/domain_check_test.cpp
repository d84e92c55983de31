// Domain checks of rows and columns: values of every column type against
// domains read by the dictionary's domain parser (ranges compiled by it, legal
// and illegal characters, case conversions, digit limits), the mandatory mark,
// arrays, combined columns, multibyte text, and the reasons that are logged.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byteorder.h"
#include "dbc.h"
#include "hand_col.h"
#include "fpformat.h"
#include "log.h"
#include "reports.h"
#include "stream.h"
#include "testsupport.h"
#include "user.h"

namespace {

// The domains, in file order (their index in DomainCheck::doms_).
enum { RNG, BYTE, SHORT, KIND, FLAGS, DAY, TIM, AMT, RATE, DIGITS, UPPER, LOWER, ILL, ARR, MB, MBL, SRNG, WIDE, BIG,
       NDOMS };

const std::string kMbChar = "\x9b\x01\x02\x03";  // one four-byte internal character

std::string domain_file() {
  return "D\n:N    tsrng\n:T    l\n:RA   $$ in [10, 20]\n"
         "D\n:N    tsbyte\n:T    b\n:RA   $$ in [1, 5]\n"
         "D\n:N    tsshort\n:T    i\n:RA   $$ > -100\n"
         "D\n:N    tskind\n:T    e2\n:RA   $$ in [1, 2]\n:B    2\n 001one~One\n 002two~Two\n"
         "D\n:N    tsflags\n:T    p2\n:RA   $$ = 1\n:B    1\n 001red~Red\n"
         "D\n:N    tsday\n:T    t\n:RA   $$ = 1\n"
         "D\n:N    tstim\n:T    k\n"
         "D\n:N    tsamt\n:T    d\n:DIGV 3\n"
         "D\n:N    tsrate\n:T    f\n:RA   $$ < 100.5\n"
         "D\n:N    tsdigits\n:T    s\n:CL   4\n:L    0123456789\n"
         "D\n:N    tsupper\n:T    s\n:CL   4\n:CO   u\n"
         "D\n:N    tslower\n:T    s\n:CL   4\n:CO   l\n"
         "D\n:N    tsill\n:T    s\n:CL   4\n:IL   xyz\n:L    abcxyz\n"
         "D\n:N    tsarr\n:T    s\n:CL   3\n:CO   u\n"
         "D\n:N    tsmb\n:T    m\n:CL   8\n:IL   " + kMbChar + "\n:CO   u\n"
         "D\n:N    tsmbl\n:T    m\n:CL   8\n:L    ab" + kMbChar + "\n"
         "D\n:N    tssrng\n:T    s\n:CL   3\n:RA   $$ in \"^b\"\n"
         "D\n:N    tswide\n:T    d\n:DIGV 20\n"
         "D\n:N    tsbig\n:T    s\n:CL   600\n:CO   u\n";
}

class DomainCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TSE", testsupport::test_install().c_str(), 1);
    init_local_dd();
    user_info.domaincheck = 1;
    std::string text = domain_file();
    STREAM* s = sopenFixedByteArray(text.data(), int32_t(text.size()), "r");
    ASSERT_NE(s, nullptr);
    read_doma_geg(s, doms_);
    sclose(s);
    ASSERT_STREQ(doms_[BIG].name, "big");
    const uint8_t M = DDC_FMARK;
    cols_ = {
        col("tdom.rng", DDT_LONG, 0, 4, 1, 0, &doms_[RNG]),
        col("tdom.rngm", DDT_LONG, 4, 4, 1, M, &doms_[RNG]),
        col("tdom.byte", DDT_BYTE, 8, 1, 1, 0, &doms_[BYTE]),
        col("tdom.short", DDT_INTEGER, 9, 2, 1, 0, &doms_[SHORT]),
        col("tdom.kind", DDT_ENUM, 11, 1, 1, 0, &doms_[KIND]),
        col("tdom.flags", DDT_SET, 12, 4, 1, M, &doms_[FLAGS]),
        col("tdom.day", DDT_DATE, 16, 4, 1, M, &doms_[DAY]),
        col("tdom.tim", DDT_K, 20, 4, 1, M, &doms_[TIM]),
        col("tdom.amt", DDT_DOUBLE, 24, 8, 1, 0, &doms_[AMT]),
        col("tdom.rate", DDT_FLOAT, 32, 4, 1, M, &doms_[RATE]),
        col("tdom.digits", DDT_STRING, 36, 4, 1, 0, &doms_[DIGITS]),
        col("tdom.code", DDT_STRING, 40, 4, 1, M, &doms_[UPPER]),
        col("tdom.codex", DDT_STRING, 44, 4, 1, 0, &doms_[UPPER]),
        col("tdom.low", DDT_STRING, 48, 4, 1, 0, &doms_[LOWER]),
        col("tdom.ill", DDT_STRING, 52, 4, 1, 0, &doms_[ILL]),
        col("tdom.arr", DDT_STRING, 56, 9, 3, DDC_ARRAY, &doms_[ARR]),
        col("tdom.mb", DDT_MBSTRING, 65, 8, 1, 0, &doms_[MB]),
        col("tdom.mbl", DDT_MBSTRING, 73, 8, 1, 0, &doms_[MBL]),
        col("tdom.srng", DDT_STRING, 81, 3, 1, 0, &doms_[SRNG]),
        col("tdom.nodom", DDT_LONG, 84, 4, 1, M, nullptr),
        col("tdom.u", DDT_U, 88, 4, 1, M, &doms_[RNG]),
        col("tdom.wide", DDT_DOUBLE, 92, 8, 1, 0, &doms_[WIDE]),
        col("tdom.big", DDT_STRING, 100, 600, 1, 0, &doms_[BIG]),
        col("tdom.pair", DDT_COMBINED, 0, 8, 1, 0, nullptr),
        col("tdom._index1", DDT_COMBINED, 4, 4, 1, DDC_INDEX, nullptr),
    };
    pair_[0] = &cols_[0];
    pair_[1] = &cols_[11];
    pair_[2] = nullptr;
    cols_[23].parts = pair_;
    index_[0] = &cols_[1];
    index_[1] = nullptr;
    cols_[24].parts = index_;
    table_.columns = cols_.data();
    table_.ncols = int16_t(cols_.size());
    snprintf(table_.name, sizeof table_.name, "tdom");
    row_.assign(3072, 0);
    good_row();
  }

  dd_column* c(const char* name) {
    for (dd_column& x : cols_)
      if (std::string("tdom.") + name == x.name) return &x;
    ADD_FAILURE() << name;
    return &cols_[0];
  }
  void put(const char* name, const std::string& bytes, int element = 0) {
    dd_column* x = c(name);
    const int len = x->length / x->depth;
    memcpy(row_.data() + x->offset + element * len, bytes.data(), bytes.size());
  }
  // A row in which every column passes.
  void good_row() {
    put("rng", std::string("\0\0\0\x0f", 4));
    put("rngm", std::string("\0\0\0\x0a", 4));
    put("byte", "\x03");
    put("day", std::string("\0\0\0\x01", 4));
    put("tim", std::string("\0\0\0\x05", 4));
    float_in(12.5, row_.data() + c("rate")->offset);
    put("digits", "12 3");
    put("code", "AB12");
    put("codex", "    ");
    put("low", "ab");
    put("ill", "abc ");
    put("arr", "AB CD EF ");
    put("mb", "AB      ");
    put("mbl", "a" + kMbChar + "b  ");
    put("srng", "bcd");
    put("nodom", std::string("\0\0\0\x01", 4));
    put("big", std::string(600, 'B'));
  }

  dd_domain doms_[NDOMS] = {};
  std::vector<dd_column> cols_;
  dd_column* pair_[3];
  dd_column* index_[2];
  dd_table table_{};
  std::vector<uint8_t> row_;
};

std::string be32(int32_t v) {
  const uint32_t u = uint32_t(v);
  return {char(u >> 24), char(u >> 16), char(u >> 8), char(u)};
}
std::string be16(int16_t v) { return {char(uint16_t(v) >> 8), char(v)}; }
std::string dbl(double v) {
  std::string s(8, 0);
  double_in(v, s.data());
  return s;
}
std::string flt(double v) {
  std::string s(4, 0);
  float_in(v, s.data());
  return s;
}

TEST_F(DomainCheck, GoodRowPassesEveryColumn) {
  testsupport::Reports reports;
  EXPECT_EQ(tdb_dd_check(&table_, row_.data()), 1) << reports.joined();
  EXPECT_EQ(tdb_domain_check(&table_, row_.data()), nullptr);
  EXPECT_EQ(reports.count(), 0u) << reports.joined();
}

// One column's value against its domain; the reason the column check logs,
// or "" when the value passes.
struct ValueCase {
  const char* column;
  std::string bytes;
  int element;
  int code;
  std::string reason;
};

TEST_F(DomainCheck, ValuesOfEveryTypeWithTheirReasons) {
  const std::string m4 = kMbChar;
  const std::vector<ValueCase> cases = {
      // Integers: range, 0 without and with the mark (0 skips the range).
      {"rng", be32(21), 0, 2, "tdom.rng not according to RANG (value 21)"},
      {"rng", be32(-5), 0, 2, "tdom.rng not according to RANG (value -5)"},
      {"rng", be32(20), 0, 0, ""},
      {"rng", be32(0), 0, 0, ""},
      {"rngm", be32(0), 0, 1, "tdom.rngm not according to FILL (value 0)"},
      {"byte", "\x06", 0, 2, "tdom.byte not according to RANG (value 6)"},
      {"byte", "\xff", 0, 2, "tdom.byte not according to RANG (value 255)"},  // unsigned
      {"short", be16(-100), 0, 2, "tdom.short not according to RANG (value -100)"},
      {"short", be16(-99), 0, 0, ""},
      {"short", be16(32767), 0, 0, ""},
      {"kind", "\x03", 0, 2, "tdom.kind not according to RANG (value 3)"},
      {"kind", "\x02", 0, 0, ""},
      // Sets, and types 9 and 10, pass whatever they hold, mark and range aside.
      {"flags", be32(0), 0, 0, ""},
      {"flags", be32(6), 0, 0, ""},
      {"u", be32(0), 0, 0, ""},
      // Dates and times: only the mark; the range is not looked at.
      {"day", be32(0), 0, 1, "tdom.day not according to FILL (value 0)"},
      {"day", be32(738000), 0, 0, ""},
      {"tim", be32(0), 0, 1, "tdom.tim not according to FILL (value 0)"},
      // Reals: digit limit (negatives not limited), range, mark.
      {"amt", dbl(1000.0), 0, 7, "tdom.amt not according to DIGV (value 1000.000000)"},
      {"amt", dbl(999.99), 0, 0, ""},
      {"amt", dbl(-5000.0), 0, 0, ""},
      {"rate", flt(100.5), 0, 2, "tdom.rate not according to RANG (value 100.500000)"},
      {"rate", flt(0.0), 0, 1, "tdom.rate not according to FILL (value 0.000000)"},
      {"rate", flt(-3.25), 0, 0, ""},
      // A digit limit above the table of powers: 10^20.
      {"wide", dbl(1e20), 0, 7, "tdom.wide not according to DIGV (value 100000000000000000000.000000)"},
      {"wide", dbl(9.9e19), 0, 0, ""},
      // Strings: legal characters (space always legal), mark, conversions.
      {"digits", "12 3", 0, 0, ""},
      {"digits", "1a23", 0, 4, "tdom.digits not according to LECH (value '1a23')"},
      {"code", "    ", 0, 1, "tdom.code not according to FILL (value '    ')"},
      {"codex", "    ", 0, 0, ""},
      {"code", std::string("\0\0\0\0", 4), 0, 0, ""},  // a NUL makes it not empty
      {"code", "ABc ", 0, 5, "tdom.code not according to CONV:u (value 'ABc ')"},
      {"code", "AB\xe9 ", 0, 5, "tdom.code not according to CONV:u (value 'AB\xe9 ')"},
      {"code", std::string("AB\0c", 4), 0, 0, ""},  // the scan ends at the NUL
      {"low", "abC ", 0, 6, "tdom.low not according to CONV:l (value 'abC ')"},
      {"low", "ab1 ", 0, 0, ""},
      // Illegal characters are tested before the legal ones.
      {"ill", "abx ", 0, 3, "tdom.ill not according to ILCH (value 'abx ')"},
      {"ill", "abd ", 0, 4, "tdom.ill not according to LECH (value 'abd ')"},
      // A string range gets the element closed with a NUL.
      {"srng", "abc", 0, 2, "tdom.srng not according to RANG (value 'abc')"},
      {"srng", "b  ", 0, 0, ""},
      // Arrays: each element at the domain's length; the reason names the column.
      {"arr", "Ab ", 1, 5, "tdom.arr not according to CONV:u (value 'Ab ')"},
      {"arr", "ZZZ", 2, 0, ""},
      // Multibyte text: characters, not bytes.
      {"mb", "A" + m4 + "   ", 0, 3, "tdom.mb not according to ILCH (value 'A" + m4 + "   ')"},
      {"mb", "Ab      ", 0, 5, "tdom.mb not according to CONV:u (value 'Ab      ')"},
      {"mb", "        ", 0, 0, ""},
      {"mbl", "ba" + m4 + "  ", 0, 0, ""},
      {"mbl", "a" + m4 + "c  ", 0, 4, "tdom.mbl not according to LECH (value 'a" + m4 + "c  ')"},
      // A column without a domain: the mark alone.
      {"nodom", be32(0), 0, 1, "tdom.nodom not according to FILL (value 0)"},
      {"nodom", be32(-7), 0, 0, ""},
  };
  for (const ValueCase& k : cases) {
    SCOPED_TRACE(std::string(k.column) + " " + testsupport::to_hex(k.bytes));
    good_row();
    put(k.column, k.bytes, k.element);
    testsupport::Reports reports;
    dd_column* x = c(k.column);
    EXPECT_EQ(tdb_dd_check_column(x, row_.data()), k.code == 0 ? 1 : 0);
    if (k.reason.empty()) {
      EXPECT_EQ(reports.count(), 0u) << reports.joined();
    } else {
      EXPECT_EQ(reports.all(), std::vector<std::string>{k.reason});
    }
    // The row check stops at the same column; the name check names it.
    EXPECT_EQ(tdb_dd_check(&table_, row_.data()), k.code == 0 ? 1 : 0);
    const char* failing = tdb_domain_check(&table_, row_.data());
    EXPECT_STREQ(failing, k.code ? x->name : nullptr);
  }
}

TEST_F(DomainCheck, ValueChecksGiveTheirCodes) {
  EXPECT_EQ(tdb_dd_check_integer(c("rng"), 9), 2);
  EXPECT_EQ(tdb_dd_check_integer(c("rng"), 10), 0);
  EXPECT_EQ(tdb_dd_check_integer(c("rngm"), 0), 1);
  EXPECT_EQ(tdb_dd_check_real(c("amt"), 1000.0), 7);
  EXPECT_EQ(tdb_dd_check_real(c("amt"), 1e300), 7);
  EXPECT_EQ(tdb_dd_check_real(c("rate"), 0.0), 1);
  EXPECT_EQ(tdb_dd_check_real(c("rate"), 101.0), 2);
  EXPECT_EQ(tdb_dd_check_str(c("digits"), "12x4"), 4);
  EXPECT_EQ(tdb_dd_check_str(c("code"), "    "), 1);
  EXPECT_EQ(tdb_dd_check_mbstr(c("mb"), reinterpret_cast<const unsigned char*>("xy      ")), 5);
  EXPECT_EQ(tdb_dd_check_date(c("day"), 0), 1);
  EXPECT_EQ(tdb_dd_check_date(c("day"), 5), 0);
  EXPECT_EQ(tdb_dd_check_time(c("tim"), 0), 1);
  EXPECT_EQ(tdb_dd_check_date(c("rng"), 0), 0);  // no mark
}

TEST_F(DomainCheck, ChecksOffLetEveryRowPass) {
  user_info.domaincheck = 0;
  EXPECT_EQ(tdb_dd_check_enabled(), 0);
  put("rng", be32(99));
  put("code", "    ");
  testsupport::Reports reports;
  EXPECT_EQ(tdb_dd_check(&table_, row_.data()), 1);
  EXPECT_EQ(tdb_dd_check_column(c("rng"), row_.data()), 1);
  EXPECT_EQ(reports.count(), 0u) << reports.joined();
  // The name check does not look at the setting.
  EXPECT_STREQ(tdb_domain_check(&table_, row_.data()), "tdom.rng");
  user_info.domaincheck = 2;
  EXPECT_EQ(tdb_dd_check_enabled(), 2);
  EXPECT_EQ(tdb_dd_check(&table_, row_.data()), 0);
}

TEST_F(DomainCheck, TheFirstFailingColumnStopsTheRowCheck) {
  put("byte", "\x09");
  put("low", "ABCD");
  testsupport::Reports reports;
  EXPECT_EQ(tdb_dd_check(&table_, row_.data()), 0);
  EXPECT_EQ(reports.all(), std::vector<std::string>{"tdom.byte not according to RANG (value 9)"});
  EXPECT_STREQ(tdb_domain_check(&table_, row_.data()), "tdom.byte");
}

TEST_F(DomainCheck, CombinedColumnLogsItsFailingPartTwice) {
  put("code", "abcd");
  dd_column* pair = c("pair");
  testsupport::Reports reports;
  EXPECT_EQ(tdb_dd_check_column(pair, row_.data()), 0);
  const std::string why = "tdom.code not according to CONV:u (value 'abcd')";
  EXPECT_EQ(reports.all(), (std::vector<std::string>{why, why}));
  // tdb_domain_check adds nothing of its own: the part's line only.
  testsupport::Reports again;
  std::vector<dd_column> only = {*pair};
  dd_table t{};
  t.columns = only.data();
  t.ncols = 1;
  EXPECT_STREQ(tdb_domain_check(&t, row_.data()), "tdom.pair");
  EXPECT_EQ(again.all(), std::vector<std::string>{why});
}

// A combined column 15 levels deep (the dictionary takes up to 15) over one
// part that fails: the column check reaches it (one level more than 8 was
// passed unchecked), and each level logs the reason once more.
TEST_F(DomainCheck, CombinedColumnsAsDeepAsTheDictionaryTakesAreChecked) {
  put("code", "abcd");
  std::vector<dd_column> levels(15);
  std::vector<std::array<dd_column*, 2>> parts(15);
  for (int i = 0; i < 15; ++i) {
    levels[size_t(i)] = col(("tdom.lvl" + std::to_string(i)).c_str(), DDT_COMBINED, 40, 4);
    parts[size_t(i)] = {i == 0 ? c("code") : &levels[size_t(i - 1)], nullptr};
    levels[size_t(i)].parts = parts[size_t(i)].data();
  }
  testsupport::Reports reports;
  EXPECT_EQ(tdb_dd_check_column(&levels[14], row_.data()), 0);
  EXPECT_EQ(reports.all(), std::vector<std::string>(16, "tdom.code not according to CONV:u (value 'abcd')"));
}

TEST_F(DomainCheck, KeyColumnsAreReportedUnderTheirOwnName) {
  // The index column repeats tdom.rngm and comes before it, as "_" sorts
  // before lower-case names.
  std::vector<dd_column> two = {*c("_index1"), *c("rngm")};
  dd_table t{};
  t.columns = two.data();
  t.ncols = 2;
  put("rngm", be32(0));
  testsupport::Reports reports;
  EXPECT_STREQ(tdb_domain_check(&t, row_.data()), "tdom.rngm");
  EXPECT_EQ(reports.count(), 0u) << reports.joined();
}

TEST_F(DomainCheck, MultibyteScanStaysInsideTheElement) {
  // The element ends with a lead byte and one byte of the illegal character,
  // whose other two bytes lie in the next column: it is not taken as one.
  put("mb", "AB    " + kMbChar.substr(0, 2));
  row_[c("mb")->offset + 8] = 0x02;
  row_[c("mb")->offset + 9] = 0x03;
  EXPECT_EQ(tdb_dd_check_mbstr(c("mb"), row_.data() + c("mb")->offset), 0);
  EXPECT_EQ(tdb_dd_check_column(c("mb"), row_.data()), 1);
  // The whole character inside the element is found.
  put("mb", "AB  " + kMbChar);
  EXPECT_EQ(tdb_dd_check_column(c("mb"), row_.data()), 0);
}

TEST_F(DomainCheck, LongReasonIsCutToItsBuffer) {
  put("big", std::string(599, 'B') + "b");
  testsupport::Reports reports;
  EXPECT_EQ(tdb_dd_check_column(c("big"), row_.data()), 0);
  std::string full = "tdom.big not according to CONV:u (value '" + std::string(599, 'B') + "b')";
  ASSERT_EQ(reports.count(), 1u);
  EXPECT_EQ(reports.all()[0], full.substr(0, 503));
}

TEST_F(DomainCheck, ReasonIsLoggedUnderCheckDd) {
  testsupport::TempDir dir("ddcheck");
  setenv("TSE_LOG", dir.path().c_str(), 1);
  setenv("CORE", "1", 1);
  log_set_progname("/x/bin/ddcheck.exe", 1);
  put("digits", "x   ");
  EXPECT_EQ(tdb_dd_check(&table_, row_.data()), 0);
  const std::string log = testsupport::read_file(dir / "ddcheck.log");
  EXPECT_NE(log.find("keyword: Check dd\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Log_mesg: tdom.digits not according to LECH (value 'x   ')"), std::string::npos) << log;
}

TEST_F(DomainCheck, WhichDomainsHaveSomethingToCheck) {
  struct Case {
    const char* column;
    int expected;
  };
  const Case cases[] = {
      {"rng", 1},     // long with a range
      {"byte", 1},    {"short", 1}, {"kind", 1},
      {"flags", 0},   // sets: never
      {"day", 0},     // dates: never (their range is not used)
      {"tim", 0},     {"amt", 1},   // digit limit only
      {"rate", 1},    {"digits", 1}, {"code", 1}, {"low", 1},
      {"ill", 1},     {"mb", 1},    {"mbl", 1},   {"srng", 1},
      {"nodom", 0},   {"u", 0},     {"pair", 0},
  };
  for (const Case& k : cases) EXPECT_EQ(tdb_dd_column_has_domain_constraints(c(k.column)), k.expected) << k.column;
  // A string domain with nothing but a length, and a real without limit or range.
  dd_domain plain{};
  plain.type = DDT_STRING;
  plain.length = 4;
  dd_column s = col("tdom.plain", DDT_STRING, 0, 4, 1, DDC_FMARK, &plain);
  EXPECT_EQ(tdb_dd_column_has_domain_constraints(&s), 0);
  dd_column r = col("tdom.plainr", DDT_DOUBLE, 0, 8, 1, 0, &plain);
  EXPECT_EQ(tdb_dd_column_has_domain_constraints(&r), 0);
}

}  // namespace
