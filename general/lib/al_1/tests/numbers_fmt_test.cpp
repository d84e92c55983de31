// Number formatters: f_format and the f, e and g building blocks.
#include <gtest/gtest.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "numbers.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string ff(double v, int decimals) {
  char buf[F_FORMAT_BUFSIZE];
  std::memset(buf, 'x', sizeof buf);
  f_format(v, buf, decimals);
  return buf;
}

struct FmtCase {
  double value;
  int prec;
  const char* want;
};

TEST(FFormat, ShortestFixedText) {
  const FmtCase cases[] = {
      {0.5, -1, "0.5"},
      {-0.0000001, 6, "0"},                       // no sign for a zero text
      {123456789012.345, 6, "123456789012.345"},  // 3 decimals available
      {3.0, -1, "3"},
      {-2.5, -1, "-2.5"},
      {0.125, 2, "0.13"},
      {100.0, -1, "100"},
      {1e-9, -1, "0"},
      {0.0, -1, "0"},
      {-0.0, 3, "0"},
      {2.5, 0, "3"},
      {-0.125, 2, "-0.13"},
      {1234.5678, 2, "1234.57"},
      {0.000001, -1, "0.000001"},
      {0.0000004, -1, "0"},
      {0.0000005, -1, "0.000001"},
      {1e-7, 14, "0.0000001"},  // 7 or more decimals: not moved
      {1e-8, 14, "0"},          // first digit beyond the 7th decimal
      {1.0 / 3, 20, "0.33333333333333"},
      {-2.0 / 3, 8, "-0.66666667"},
      {1e20, 3, "100000000000000000000"},
      {1000000000.5, 6, "1000000000.5"},
      {123456789012345.678, -1, "123456789012346"},
      {12.0, -5, "12"},  // a negative count writes no decimals
      {kInf, -1, "inf"},
      {-kInf, -1, "-inf"},
      {std::nan(""), -1, "nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(ff(c.value, c.prec), c.want) << c.value << " " << c.prec;
}

TEST(FFormat, LargestValuesWriteEveryIntegerDigit) {
  // Every digit of the exact binary value: the same as the C library's %.0f.
  for (double v : {DBL_MAX, -DBL_MAX, 1e300, 4.5e15}) {
    char want[400];
    std::snprintf(want, sizeof want, "%.0f", v);
    std::string got = ff(v, -1);
    EXPECT_EQ(got, want);
    EXPECT_LT(got.size(), size_t(F_FORMAT_BUFSIZE));
  }
  EXPECT_EQ(ff(-DBL_MAX, -1).size(), 310u);
}

TEST(FFormatN, BoundedBuffer) {
  char buf[8];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(f_format_n(-2.5, buf, 4, -1), 4);
  EXPECT_STREQ(buf, "-2.");
  EXPECT_EQ(buf[4], 'x');
  EXPECT_EQ(f_format_n(-2.5, buf, 5, -1), 4);
  EXPECT_STREQ(buf, "-2.5");
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(f_format_n(123.0, buf, 0, -1), 3);
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(f_format_n(123.0, buf, 1, -1), 3);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(f_format_n(DBL_MAX, buf, sizeof buf, -1), 309);
  EXPECT_STREQ(buf, "1797693");
}

struct PrtCase {
  double value;
  int prec;
  const char* want;
  int sign;
};

TEST(PrtF, DigitsWithoutSign) {
  const PrtCase cases[] = {
      {0.125, 2, "0.13", 0},  // an exact tie goes away from zero
      {2.675, 2, "2.67", 0},  // 2.67499999...: no tie
      {0.0, 2, "0.00", 0},
      {0.3, 0, "0", 0},
      {2.5, 0, "3", 0},
      {0.5, 0, "1", 0},
      {-0.001, 2, "0.00", 0},  // all-zero digits clear the sign
      {-1.25, 1, "1.3", 1},
      {-0.0, 1, "0.0", 0},
      {1234.5, -1, "1234.500000", 0},
      {1e10, 6, "10000000000.0000", 0},  // 4 decimals available from 1e9 on
      {0.1, 20, "0.10000000000000", 0},  // 14 available
      {1.0 / 3, 7, "0.3333333", 0},
      {-123.0, 0, "123", 1},
      {0.0001234, 6, "0.000123", 0},
      {-kInf, 2, "inf", 1},
      {std::nan(""), 2, "nan", 0},
  };
  for (const auto& c : cases) {
    char buf[F_FORMAT_BUFSIZE];
    int sign = 7;
    int n = prt_f(c.value, buf, c.prec, &sign);
    EXPECT_STREQ(buf, c.want) << c.value << " " << c.prec;
    EXPECT_EQ(n, int(std::strlen(c.want))) << c.value;
    EXPECT_EQ(sign, c.sign) << c.value;
  }
}

TEST(PrtFN, BoundedBufferAndNoSignFlag) {
  char buf[6];
  EXPECT_EQ(prt_f_n(-1234.5, buf, sizeof buf, 2, nullptr), 7);
  EXPECT_STREQ(buf, "1234.");
}

TEST(PrtE, ExponentForm) {
  const PrtCase cases[] = {
      {1234.5, 2, "1.23E+03", 0},  {0.0, -1, "0.000000E+00", 0},
      {9.99, 1, "1.0E+01", 0},  // the carry moves the exponent
      {1.5, 0, "2E+00", 0},     // tie away from zero
      {2.5, 0, "3E+00", 0},        {1e100, 2, "1.00E+100", 0},
      {1e-5, 1, "1.0E-05", 0},     {-0.0, 2, "0.00E+00", 0},
      {-3.0, 0, "3E+00", 1},       {123456.0, -1, "1.234560E+05", 0},
      {5e-324, 2, "4.94E-324", 0}, {kInf, 3, "inf", 0},
  };
  for (const auto& c : cases) {
    char buf[64];
    int sign = 7;
    int n = prt_e(c.value, buf, c.prec, 'E', &sign);
    EXPECT_STREQ(buf, c.want) << c.value << " " << c.prec;
    EXPECT_EQ(n, int(std::strlen(c.want)));
    EXPECT_EQ(sign, c.sign) << c.value;
  }
}

TEST(PrtG, FixedOrExponentForm) {
  const PrtCase cases[] = {
      {0.00001234, 6, "0.00001234", 0},  // exponent -5 is still fixed
      {0.000001234, 6, "1.234e-06", 0},
      {1234567.0, 6, "1.23457e+06", 0},
      {123456.0, 6, "123456", 0},  // exponent prec - 1 is fixed
      {100.0, 6, "100", 0},
      {0.5, 6, "0.5", 0},
      {0.0, 6, "0", 0},
      {1e100, -1, "1e+100", 0},
      {2.5, 0, "3", 0},  // precision 0 counts as 1
      {0.1, 17, "0.10000000000000001", 0},
      {-12.5, 2, "13", 1},
      {1e-300, 3, "1e-300", 0},
  };
  for (const auto& c : cases) {
    char buf[64];
    int sign = 7;
    int n = prt_g(c.value, buf, c.prec, 'e', &sign);
    EXPECT_STREQ(buf, c.want) << c.value << " " << c.prec;
    EXPECT_EQ(n, int(std::strlen(c.want)));
    EXPECT_EQ(sign, c.sign) << c.value;
  }
}

TEST(PrtE, StaysWithinPrecisionPlusEight) {
  for (int prec : {0, 1, 6, 20}) {
    for (double v : {-DBL_MAX, 5e-324, -1e-300, 9.999999e99}) {
      char buf[64];
      int sign;
      EXPECT_LT(prt_e(v, buf, prec, 'e', &sign), prec + 8);
      EXPECT_LT(prt_g(v, buf, prec, 'e', &sign), prec + 8);
    }
  }
}

// True when |v| lies exactly half-way at the cut after `keep` characters of
// the C library's exact expansion `full` (point and exponent skipped).
bool exact_tie(const char* full, size_t keep) {
  std::string d;
  for (const char* p = full; *p && *p != 'e'; ++p)
    if (*p != '.') d += *p;
  if (keep >= d.size() || d[keep] != '5') return false;
  return d.find_first_not_of('0', keep + 1) == std::string::npos;
}

// The digits of a random double agree with the C library's exact conversion.
// The C library rounds exact ties to even; these conversions go away from
// zero, which is what the C library gives for a positive value when it rounds
// upward.
std::string c_format(const char* fmt, int prec, double a, bool upward) {
  char buf[F_FORMAT_BUFSIZE];
  int saved = std::fegetround();
  if (upward) std::fesetround(FE_UPWARD);
  std::snprintf(buf, sizeof buf, fmt, prec, a);
  std::fesetround(saved);
  return buf;
}

TEST(PrtDigits, AgreeWithTheCLibrary) {
  static char full[1200];
  std::mt19937_64 rng(12345);
  int ties = 0;
  for (int i = 0; i < 1500; ++i) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v) || v == 0) continue;
    // Moderate magnitudes too, where exact ties are common.
    int ex;
    double m = std::ldexp(std::frexp(v, &ex), int(rng() % 100) - 40);
    for (double x : {v, m}) {
      double a = std::fabs(x);
      std::snprintf(full, sizeof full, "%.1100e", a);
      for (int prec : {0, 5, 16, 40}) {
        char got[128];
        int sign;
        prt_e(x, got, prec, 'e', &sign);
        bool tie = exact_tie(full, size_t(prec) + 1);
        ties += tie;
        ASSERT_EQ(got, c_format("%.*e", prec, a, tie)) << bits << " " << prec;
        ASSERT_EQ(sign, x < 0 ? 1 : 0);
      }
    }
    // Fixed form below 1e9, where precisions up to 6 are not limited.
    double a = std::fabs(m);
    if (a >= 1e9) continue;
    std::snprintf(full, sizeof full, "%.1100f", a);
    const char* point = std::strchr(full, '.');
    for (int prec : {0, 3, 6}) {
      char got[F_FORMAT_BUFSIZE];
      int sign;
      prt_f(m, got, prec, &sign);
      bool tie = exact_tie(full, size_t(point - full) + size_t(prec));
      ties += tie;
      ASSERT_EQ(got, c_format("%.*f", prec, a, tie)) << m << " " << prec;
    }
  }
  EXPECT_GT(ties, 0);  // the tie rule was exercised
}

}  // namespace
