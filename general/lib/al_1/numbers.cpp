// Numbers: text to double, decimal rounding, tolerant comparison, integer powers.
#include "numbers.h"

#include <errno.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr double kPow10[10] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr double kPow10Exact[15] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6, 1e7,
                                     1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14};

// Tolerances by the number k of decimals left over: truncate, half, up.
constexpr double kTrunc[11] = {0.9,       0.99,       0.999,       0.9999,       0.99999,      0.999999,
                               0.9999999, 0.99999999, 0.999999999, 0.9999999999, 0.99999999999};
constexpr double kHalf[11] = {0.49,     0.49,      0.499,      0.499,       0.4999,      0.49999,
                              0.499999, 0.4999999, 0.49999999, 0.499999999, 0.4999999999};
constexpr double kUp[11] = {0.01, 0.01, 0.001, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11};
constexpr double kUpNoneLeft = 0.1;
// Float rows 0 to 6: the "up" value at 6 is that of 5.
constexpr double kUpFloat[7] = {0.01, 0.01, 0.001, 1e-4, 1e-5, 1e-6, 1e-6};

constexpr long double kLog2Of10 = 3.321928094887362347870319429489390175864831393L;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// x times 10^d (or divided by it): 1e9 factors for d of 10 or more, then the rest.
double scale10(double x, int d, bool divide) {
  if (d <= 0) return x;
  if (d >= 10) {
    int q = (d - 1) / 9;
    for (int i = 0; i < q; ++i) x = divide ? x / 1e9 : x * 1e9;
    d -= 9 * q;
  }
  return divide ? x / kPow10[d] : x * kPow10[d];
}

// One rounding step on the scaled value with the tolerances of row k.
double round_scaled(double x, int mode, double trunc, double half, double up) {
  if (x >= 0) {
    double f = std::floor(x);
    double r = x - f;
    bool next = (mode == 0 && r > trunc) || (mode == 1 && r >= half) || (mode == 2 && r > up);
    return next ? f + 1 : f;
  }
  double c = std::ceil(x);
  double r = c - x;
  bool next = (mode == 0 && r > trunc) || (mode == 1 && r >= half) || (mode == 2 && r > up);
  return next ? c - 1 : c;
}

int sign_of(double d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

}  // namespace

extern "C" {

double tolm_atof(const char* text) {
  if (!text) return 0.0;
  const char* s = text;
  while (*s == ' ') ++s;
  bool neg = false;
  if (*s == '-') {
    neg = true;
    ++s;
  } else if (*s == '+') {
    ++s;
  }

  // The digits, integer part and fraction together, without leading zeros;
  // the exponent counts the fraction's digits.
  std::string digits;
  int64_t exponent = 0;
  for (; is_digit(*s); ++s)
    if (*s != '0' || !digits.empty()) digits += *s;
  if (*s == '.' || *s == ',') {
    ++s;
    for (; is_digit(*s); ++s) {
      if (*s != '0' || !digits.empty()) digits += *s;
      --exponent;
    }
  }

  // Exponent; its digits wrap in 32 bits.
  if (*s == 'e' || *s == 'E') {
    ++s;
    bool eneg = false;
    if (*s == '-') {
      eneg = true;
      ++s;
    } else if (*s == '+') {
      ++s;
    }
    if (!is_digit(*s)) return 0.0;
    uint32_t ex = 0;
    for (; is_digit(*s); ++s) ex = ex * 10u + static_cast<uint32_t>(*s - '0');
    const int32_t e = static_cast<int32_t>(ex);
    exponent += eneg ? -int64_t(e) : int64_t(e);
  }

  while (*s == ' ') ++s;
  if (*s != '\0') return 0.0;
  if (digits.empty()) return neg ? -0.0 : 0.0;
  // The nearest double to the decimal value, as the C library's conversion in
  // the "C" locale rounds it (correctly: the largest double reads as itself,
  // not as infinity, and every exact decimal as its own value).
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  digits += 'e';
  digits += std::to_string(exponent);
  const int saved = errno;
  const double value = c_locale ? strtod_l(digits.c_str(), nullptr, c_locale) : strtod(digits.c_str(), nullptr);
  errno = saved;
  return neg ? -value : value;
}

int avail_decimals(double v) {
  if (v > -1 && v < 1) return 14;
  if (!std::isfinite(v)) return -1000;  // nothing to carry
  return static_cast<int>(std::floor(14.45 - std::max(0.0, std::log10(std::fabs(v)))));
}

int d_p_round(double* out, double value, int decimals, int mode) {
  if (!out || decimals < 0) return -1;
  int avail = avail_decimals(value);
  if (avail < decimals) return -1;
  int k = std::min(avail - decimals, 10);
  double x = scale10(value, decimals, false);
  // With no decimal left over (k = 0) the scaled value's distance from an
  // integer is representation and scaling error alone, up to about 0.06:
  // rounding away from zero ignores it as truncation does (below 0.1).
  x = round_scaled(x, mode, kTrunc[k], kHalf[k], k == 0 ? kUpNoneLeft : kUp[k]);
  // One division by the exact power (10^decimals is exact in a double up to
  // 10^22, and at most 14 decimals get here): the result is the double nearest
  // to the rounded decimal, which a division in 1e9 steps misses by a unit in
  // the last place from 10 decimals on.
  *out = x / kPow10Exact[decimals];
  return 0;
}

double b_round(double value, int decimals, int mode) {
  double r;
  return d_p_round(&r, value, decimals, mode) == 0 ? r : value;
}

double halfadj(double value, int decimals) { return b_round(value, decimals, 1); }

int f_p_round(double* out, double value, int decimals, int mode) {
  if (!out || decimals < 0 || !std::isfinite(value)) return -1;
  double kd;
  if (value > -1 && value < 1)
    kd = 6.0 - decimals;
  else
    kd = 6.0 - (std::ceil(std::max(0.0, std::log10(std::fabs(value)))) + decimals);
  kd = std::trunc(kd);
  if (kd < 0) return -1;
  int k = kd > 6 ? 6 : static_cast<int>(kd);
  // k >= 0 leaves at most 6 decimals: one factor of the table.
  double x = decimals ? value * kPow10[decimals] : value;
  // As for doubles, k = 0 leaves only representation error, here of a float
  // (up to about 0.03 of the last unit).
  x = round_scaled(x, mode, kTrunc[k], kHalf[k], k == 0 ? kUpNoneLeft : kUpFloat[k]);
  *out = decimals ? x / kPow10[decimals] : x;
  return 0;
}

double f_round(double value, int decimals, int mode) {
  double r;
  return f_p_round(&r, value, decimals, mode) == 0 ? r : value;
}

int double_cmp(double a, double b, double tol) {
  double t = 0.9999 * tol;
  if (a < b) return b - a >= t ? -1 : 0;
  return a - b >= t ? 1 : 0;
}

int al_double_cmp(double a, double b) {
  int sa = avail_decimals(a);
  int sb = avail_decimals(b);
  double diff = a - b;
  if (sa != sb && std::fabs(diff) > 1) return sign_of(diff);
  int n = std::min(sa, sb);
  if (n < 0 || n > 7) n = 7;
  if (std::fabs(diff) < kUp[n]) return 0;
  return sign_of(diff);
}

int32_t lpow(int32_t base, int32_t exp) {
  if (exp < 0) return -1;
  uint32_t r = 1;
  uint32_t b = static_cast<uint32_t>(base);
  uint32_t e = static_cast<uint32_t>(exp);
  while (e) {
    if (e & 1u) r *= b;
    e >>= 1;
    if (e) b *= b;
  }
  return static_cast<int32_t>(r);
}

}  // extern "C"
