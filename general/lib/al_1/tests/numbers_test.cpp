// Numbers: text to double, rounding, comparison and integer powers.
#include "numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <limits>
#include <string>

namespace {

struct AtofCase {
  const char* text;
  double want;
};

TEST(TolmAtof, SignsSeparatorsBlanksAndJunk) {
  const AtofCase cases[] = {
      {"  12.5", 12.5}, {"1,5", 1.5},  {"-1e3", -1000.0}, {"1e", 0.0},          {"12abc", 0.0}, {"12   ", 12.0},
      {"", 0.0},        {".5", 0.5},   {"+7", 7.0},       {"  -0.25  ", -0.25}, {"1.5.3", 0.0}, {"1,5,3", 0.0},
      {"1e+", 0.0},     {"1e-", 0.0},  {"\t1", 0.0},      {"1\t", 0.0},         {"1 2", 0.0},   {"abc", 0.0},
      {"1.", 1.0},      {".", 0.0},    {"--1", 0.0},      {"1e+2", 100.0},      {"2E-2", 0.02}, {"1.5e1", 15.0},
      {"7e0", 7.0},     {"1e5x", 0.0}, {"1 e5", 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(tolm_atof(c.text), c.want) << "'" << c.text << "'";
    if (c.want == 0.0) {
      EXPECT_FALSE(std::signbit(tolm_atof(c.text))) << "'" << c.text << "'";
    }
  }
}

TEST(TolmAtof, SignIsAppliedLast) {
  EXPECT_TRUE(std::signbit(tolm_atof("-")));
  EXPECT_TRUE(std::signbit(tolm_atof("-0")));
  EXPECT_EQ(tolm_atof("-"), 0.0);
}

TEST(TolmAtof, GroupsOfNineDigitsAreExact) {
  EXPECT_EQ(tolm_atof("1234567890123.25"), 1234567890123.25);
  EXPECT_EQ(tolm_atof("123456789"), 123456789.0);  // one full group
  EXPECT_EQ(tolm_atof("000000000123456789012"), 123456789012.0);
  EXPECT_EQ(tolm_atof("9007199254740992"), 9007199254740992.0);  // 2^53
  EXPECT_DOUBLE_EQ(tolm_atof("0.123456789123"), 0.123456789123);
  EXPECT_DOUBLE_EQ(tolm_atof("0.000000001000000001"), 1.000000001e-9);
}

TEST(TolmAtof, ExponentExtremes) {
  // The exponent digits wrap in 32 bits: 4294967297 is 1, 4294967295 is -1.
  EXPECT_DOUBLE_EQ(tolm_atof("1e4294967297"), 10.0);
  EXPECT_DOUBLE_EQ(tolm_atof("1e4294967295"), 0.1);
  EXPECT_DOUBLE_EQ(tolm_atof("5e-4294967297"), 0.5);
  // Zero stays zero whatever the exponent; beyond the range gives infinity or 0.
  EXPECT_EQ(tolm_atof("0e2000000000"), 0.0);
  EXPECT_EQ(tolm_atof("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(tolm_atof("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(tolm_atof("1e-400"), 0.0);
  EXPECT_DOUBLE_EQ(tolm_atof("1.5e308"), 1.5e308);
  EXPECT_DOUBLE_EQ(tolm_atof("2.5e-300"), 2.5e-300);
}

// The value is the double nearest to the decimal text, as a correctly rounding
// conversion gives it: the largest double is itself (not infinity), an exact
// binary fraction is exact, and 17 significant digits name their double.
TEST(TolmAtof, TheNearestDouble) {
  EXPECT_EQ(tolm_atof("1.7976931348623157e308"), std::numeric_limits<double>::max());
  EXPECT_EQ(tolm_atof("-1.7976931348623157e308"), -std::numeric_limits<double>::max());
  EXPECT_EQ(tolm_atof("0.44732666015625"), 0.44732666015625);
  EXPECT_EQ(tolm_atof("4.9406564584124654e-324"), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tolm_atof("2.2250738585072014e-308"), std::numeric_limits<double>::min());
  EXPECT_EQ(tolm_atof("9007199254740993"), 9007199254740992.0);  // halfway: to even
  EXPECT_EQ(tolm_atof("18446744073709551615"), 18446744073709551616.0);
  EXPECT_EQ(tolm_atof("0,1"), 0.1);
  EXPECT_EQ(tolm_atof("  123456789012345678901234567890e-29 "), 1.2345678901234568);
}

// Over drawn texts of up to 20 significant digits, fractions and exponents,
// the value is the C library's correctly rounded one for the same number.
TEST(TolmAtof, AgreesWithTheCLibraryOverDrawnTexts) {
  uint64_t state = 0x9e3779b97f4a7c15u;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 200000; ++i) {
    std::string t = next() % 4 == 0 ? "-" : "";
    const int whole = int(next() % 21), frac = int(next() % 21);
    for (int k = 0; k < whole; ++k) t += char('0' + next() % 10);
    if (frac || whole == 0) {
      t += '.';
      for (int k = 0; k < frac; ++k) t += char('0' + next() % 10);
    }
    if (whole == 0 && frac == 0) t += '0';
    if (next() % 2) t += "e" + std::to_string(int(next() % 640) - 330);
    ASSERT_EQ(tolm_atof(t.c_str()), strtod(t.c_str(), nullptr)) << t;
  }
}

TEST(TolmAtof, NullTextIsZero) { EXPECT_EQ(tolm_atof(nullptr), 0.0); }

TEST(AvailDecimals, BySize) {
  EXPECT_EQ(avail_decimals(0.0), 14);
  EXPECT_EQ(avail_decimals(-0.999), 14);
  EXPECT_EQ(avail_decimals(1.0), 14);
  EXPECT_EQ(avail_decimals(2.8), 14);  // log10 below 0.45
  EXPECT_EQ(avail_decimals(2.9), 13);
  EXPECT_EQ(avail_decimals(-1000.0), 11);
  EXPECT_EQ(avail_decimals(1e14), 0);
  EXPECT_EQ(avail_decimals(1e15), -1);
  EXPECT_LT(avail_decimals(std::numeric_limits<double>::infinity()), 0);
  EXPECT_LT(avail_decimals(std::nan("")), 0);
}

struct RoundCase {
  double value;
  int decimals;
  int mode;
  double want;
};

TEST(BRound, ModesAndTolerances) {
  const RoundCase cases[] = {
      {2.675, 2, 1, 2.68},           // the binary value below 2.675 still counts as a half
      {-2.675, 2, 1, -2.68},         // symmetric in magnitude
      {2.999999999, 0, 0, 2.0},      // k = 10: the fraction must exceed 0.99999999999
      {1.2999999999999, 1, 0, 1.3},  // ...which this one does
      {1.29999, 1, 0, 1.2},
      {-1.2999999999999, 1, 0, -1.3},
      {-2.5, 0, 1, -3.0},
      {2.5, 0, 1, 3.0},
      {0.125, 2, 1, 0.13},
      {0.124, 2, 1, 0.12},
      {2.01, 0, 2, 3.0},  // fraction above 1e-11
      {-2.01, 0, 2, -3.0},
      {2.0, 0, 2, 2.0},
      {2.000000000001, 0, 2, 2.0},  // a negligible fraction
      {2.9999999999999, 0, 0, 3.0},
      {2.9999999999999, 0, 9, 2.0},  // other modes truncate without tolerance
      {-2.9999999999999, 0, 9, -2.0},
      {0.123456789012345, 12, 1, 0.123456789012},  // scaled by 1e9 and 1e3
      {123.456, 0, 1, 123.0},
      {0.0, 3, 1, 0.0},
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(b_round(c.value, c.decimals, c.mode), c.want)
        << c.value << " " << c.decimals << " mode " << c.mode;
}

TEST(BRound, ToleranceShrinksWithTheDecimalsLeft) {
  // 12345678901.999995: 4 decimals available, k = 4, truncation limit 0.99999.
  EXPECT_DOUBLE_EQ(b_round(12345678901.999995, 0, 0), 12345678902.0);
  // 1234.9999: 10 decimals available, k = 10: stays.
  EXPECT_DOUBLE_EQ(b_round(1234.9999, 0, 0), 1234.0);
  // 3 decimals available, k = 1: the half limit is 0.49, so .44492 rounds to .45.
  EXPECT_DOUBLE_EQ(b_round(123456789012.44492, 2, 1), 123456789012.45);
}

// The result is the double nearest to the rounded decimal, bit for bit, also
// from 10 decimals on (where the scaling takes more than one power of ten).
TEST(BRound, ResultIsTheNearestDoubleOfTheRoundedDecimal) {
  const RoundCase cases[] = {
      {1.36524087656764, 10, 0, 1.3652408765},
      {5.290219922574, 10, 0, 5.2902199225},
      {-9.831086861083, 11, 0, -9.83108686108},
      {3.6749252814928, 13, 1, 3.6749252814928},
      {-1.335332084229, 11, 1, -1.33533208423},
      {6883.6494826642, 10, 1, 6883.6494826642},
      {0.09740170415, 10, 1, 0.0974017042},
      {212.694777968580, 10, 2, 212.6947779686},
      {-0.407916169142, 10, 2, -0.4079161692},
      {0.8108909801585, 11, 2, 0.81089098016},
      {2.675, 2, 1, 2.68},
  };
  for (const auto& c : cases)
    EXPECT_EQ(b_round(c.value, c.decimals, c.mode), c.want)
        << std::hexfloat << c.value << " " << c.decimals << " mode " << c.mode;
}

// A value that carries exactly as many decimals as it can (k = 0) is not moved
// up by rounding away from zero: its distance from the next unit is binary
// representation error only.
TEST(BRound, AwayFromZeroKeepsAValueAtItsLastDecimal) {
  const RoundCase cases[] = {
      {136883982.023014, 6, 2, 136883982.023014},
      {-2687263248411.95, 2, 2, -2687263248411.95},
      {-139405304353.829, 3, 2, -139405304353.829},
      {9859376283.9276, 4, 2, 9859376283.9276},
      {23792493539.4429, 4, 2, 23792493539.4429},
      {-279310874.183255, 6, 2, -279310874.183255},
      {2687263248411.95, 1, 2, 2687263248412.0},  // one decimal dropped: up
      {2687263248411.95, 1, 0, 2687263248411.9},
  };
  for (const auto& c : cases)
    EXPECT_EQ(b_round(c.value, c.decimals, c.mode), c.want)
        << std::hexfloat << c.value << " " << c.decimals << " mode " << c.mode;
}

// The same for float precision: a float's value at its last decimal (k = 0)
// stays there when rounded away from zero.
TEST(FRound, AwayFromZeroKeepsAFloatAtItsLastDecimal) {
  const RoundCase cases[] = {
      {double(9999.99f), 2, 2, 9999.99},
      {double(68477.7f), 1, 2, 68477.7},
      {double(-88896.2f), 1, 2, -88896.2},
      {double(56.1356f), 4, 2, 56.1356},
      {double(9999.99f), 1, 2, 10000.0},  // one decimal dropped: up
  };
  for (const auto& c : cases)
    EXPECT_EQ(float(f_round(c.value, c.decimals, c.mode)), float(c.want))
        << std::hexfloat << c.value << " " << c.decimals << " mode " << c.mode;
}

TEST(DPRound, FailuresLeaveOutUntouched) {
  double out = 42.0;
  EXPECT_EQ(d_p_round(nullptr, 1.0, 2, 1), -1);
  EXPECT_EQ(d_p_round(&out, 1e15, 2, 1), -1);  // no decimals available
  EXPECT_EQ(d_p_round(&out, 2.5, 15, 1), -1);  // more than 14
  EXPECT_EQ(d_p_round(&out, 2.5, -1, 1), -1);  // negative counts are refused
  EXPECT_EQ(d_p_round(&out, std::nan(""), 0, 1), -1);
  EXPECT_EQ(out, 42.0);
  EXPECT_EQ(d_p_round(&out, 2.5, 0, 1), 0);
  EXPECT_EQ(out, 3.0);
  EXPECT_EQ(b_round(1e15, 2, 1), 1e15);
  EXPECT_EQ(b_round(1e15 + 0.5, 0, 1), 1e15 + 0.5);
}

TEST(Halfadj, IsHalfAdjust) {
  EXPECT_DOUBLE_EQ(halfadj(2.5, 0), 3.0);
  EXPECT_DOUBLE_EQ(halfadj(-0.0449, 2), -0.04);
  EXPECT_DOUBLE_EQ(halfadj(-0.045, 2), -0.05);
}

TEST(FRound, FloatPrecision) {
  const RoundCase cases[] = {
      {static_cast<double>(2.675f), 2, 1, 2.68},  // k = 3: half limit 0.499
      {static_cast<double>(0.1f), 1, 0, 0.1},
      {static_cast<double>(1.15f), 1, 1, 1.2},  // 1.14999997... is a half at k = 4
      {-2.5, 0, 1, -3.0},
      {5e-7, 0, 2, 0.0},  // float "up" at k = 6 is 1e-6
      {2e-6, 0, 2, 1.0},
      {99999.95, 1, 1, 100000.0},    // k = 6 - (5 + 1) = 0
      {1234567.0, 1, 1, 1234567.0},  // k < 0: unchanged
      {0.1234567, 7, 1, 0.1234567},  // more than 6 decimals: unchanged
  };
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(f_round(c.value, c.decimals, c.mode), c.want)
        << c.value << " " << c.decimals << " mode " << c.mode;
  // The double rounding, with k = 10, takes 5e-7 up.
  EXPECT_DOUBLE_EQ(b_round(5e-7, 0, 2), 1.0);
}

TEST(FPRound, Failures) {
  double out = 7.0;
  EXPECT_EQ(f_p_round(nullptr, 1.0, 1, 1), -1);
  EXPECT_EQ(f_p_round(&out, 1234567.0, 1, 1), -1);
  EXPECT_EQ(f_p_round(&out, 0.5, 7, 1), -1);
  EXPECT_EQ(f_p_round(&out, std::numeric_limits<double>::infinity(), 0, 1), -1);
  EXPECT_EQ(out, 7.0);
  EXPECT_EQ(f_p_round(&out, 0.25, 1, 1), 0);
  EXPECT_DOUBLE_EQ(out, 0.3);
}

TEST(DoubleCmp, Tolerance) {
  EXPECT_EQ(double_cmp(1.0, 1.0000005, 9e-7), 0);
  EXPECT_EQ(double_cmp(1.0, 1.000001, 9e-7), -1);
  EXPECT_EQ(double_cmp(1.000001, 1.0, 9e-7), 1);
  EXPECT_EQ(double_cmp(1.0000005, 1.0, 9e-7), 0);
  EXPECT_EQ(double_cmp(1.0, 2.0, 0.0), -1);
  EXPECT_EQ(double_cmp(2.0, 1.0, 0.0), 1);
  EXPECT_EQ(double_cmp(1.0, 1.0, 0.0), 1);  // equal values with no tolerance
  EXPECT_EQ(double_cmp(1.0, 1.0, 1e-9), 0);
}

TEST(AlDoubleCmp, ToleranceFromTheMagnitudes) {
  EXPECT_EQ(al_double_cmp(1.0, 1.000000001), 0);  // n = 14 -> 7: 1e-8
  EXPECT_EQ(al_double_cmp(1.0, 1.0000001), -1);
  EXPECT_EQ(al_double_cmp(0.5, 0.5), 0);
  EXPECT_EQ(al_double_cmp(1e8, 1e8 + 5e-8), 0);  // n = 6: 1e-7
  EXPECT_EQ(al_double_cmp(1e8 + 5e-7, 1e8), 1);
  EXPECT_EQ(al_double_cmp(2e13, 2e13 + 0.00390625), 0);  // n = 1: 0.01
  EXPECT_EQ(al_double_cmp(2e13, 2e13 + 0.01171875), -1);
  EXPECT_EQ(al_double_cmp(1e20, 1e20 + 16384), -1);  // n < 0 -> 7
  EXPECT_EQ(al_double_cmp(1e6, 1.5), 1);             // magnitudes differ
  EXPECT_EQ(al_double_cmp(-3.0, 1.5), -1);
}

TEST(Lpow, PowersAndWrap) {
  EXPECT_EQ(lpow(2, 10), 1024);
  EXPECT_EQ(lpow(5, -1), -1);
  EXPECT_EQ(lpow(7, 0), 1);
  EXPECT_EQ(lpow(0, 0), 1);
  EXPECT_EQ(lpow(0, 5), 0);
  EXPECT_EQ(lpow(-3, 3), -27);
  EXPECT_EQ(lpow(10, 9), 1000000000);
  EXPECT_EQ(lpow(2, 31), INT32_MIN);  // wraps
  EXPECT_EQ(lpow(2, 32), 0);
  EXPECT_EQ(lpow(3, 21), 1870418611);  // 10460353203 - 2 x 2^32
  EXPECT_EQ(lpow(-1, INT32_MAX), -1);
}

}  // namespace
