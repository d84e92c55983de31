// Text formatters of doubles: f_format and the f, e and g building blocks, with
// their own exact decimal conversion (no locale, no run-time library formatting).
//
// Rounding of the conversions: half away from zero, decided on the exact binary
// value. An exact tie (0.125 to 2 decimals, 2.5 to 0) goes up in magnitude; a
// value that only prints like a tie (2.675 is 2.67499999...) goes down.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "numbers.h"

namespace {

// All decimal digits of |v| (finite): |v| = 0.<digits> x 10^point, without
// leading or trailing zeros. Zero gives no digits.
struct Exact {
  std::string digits;
  int point = 0;
};

// Big unsigned integer in base 1e9, least significant limb first. The largest
// need is m x 5^1074 for the smallest subnormal: about 767 digits.
class Big {
 public:
  explicit Big(uint64_t v) {
    do {
      limb_[n_++] = static_cast<uint32_t>(v % kBase);
      v /= kBase;
    } while (v);
  }
  void mul(uint32_t f) {
    uint64_t carry = 0;
    for (int i = 0; i < n_; ++i) {
      uint64_t t = static_cast<uint64_t>(limb_[i]) * f + carry;
      limb_[i] = static_cast<uint32_t>(t % kBase);
      carry = t / kBase;
    }
    while (carry) {
      limb_[n_++] = static_cast<uint32_t>(carry % kBase);
      carry /= kBase;
    }
  }
  std::string str() const {
    std::string s = std::to_string(limb_[n_ - 1]);
    for (int i = n_ - 2; i >= 0; --i) {
      char part[10];
      uint32_t v = limb_[i];
      for (int j = 8; j >= 0; --j) {
        part[j] = static_cast<char>('0' + v % 10);
        v /= 10;
      }
      s.append(part, 9);
    }
    return s;
  }

 private:
  static constexpr uint64_t kBase = 1000000000u;
  uint32_t limb_[96] = {};
  int n_ = 0;
};

Exact exact_digits(double v) {
  Exact r;
  uint64_t bits = std::bit_cast<uint64_t>(v) & ~(uint64_t{1} << 63);
  if (bits == 0) return r;
  int be = static_cast<int>(bits >> 52);
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  int e;
  if (be == 0) {
    e = -1074;
  } else {
    m |= uint64_t{1} << 52;
    e = be - 1075;
  }
  while (e < 0 && (m & 1) == 0) {
    m >>= 1;
    ++e;
  }
  Big big(m);
  int frac = 0;  // decimal digits after the point
  if (e >= 0) {
    for (; e >= 31; e -= 31) big.mul(uint32_t{1} << 31);
    if (e) big.mul(uint32_t{1} << e);
  } else {
    frac = -e;  // m / 2^f = m x 5^f / 10^f
    int f = frac;
    for (; f >= 13; f -= 13) big.mul(1220703125u);  // 5^13
    uint32_t p = 1;
    while (f--) p *= 5;
    big.mul(p);
  }
  r.digits = big.str();
  r.point = static_cast<int>(r.digits.size()) - frac;
  while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
  return r;
}

// Keeps the first keep digits (keep >= 0), rounding half away from zero on the
// first digit dropped; a carry out of the first digit moves the point.
void round_to(Exact& x, int keep) {
  bool up = keep < static_cast<int>(x.digits.size()) && x.digits[keep] >= '5';
  if (keep < static_cast<int>(x.digits.size())) x.digits.resize(keep);
  if (!up) return;
  int i = keep - 1;
  for (; i >= 0 && x.digits[i] == '9'; --i) x.digits[i] = '0';
  if (i >= 0) {
    ++x.digits[i];
  } else {
    x.digits.insert(x.digits.begin(), '1');
    ++x.point;
  }
}

// Fixed conversion: the digits of round(|v| x 10^count) without leading zeros,
// point = their count less count. A result of 0 has no digits and point -count.
Exact fcvt(double v, int count) {
  Exact x = exact_digits(v);
  int keep = x.point + count;
  if (keep < 0 || x.digits.empty()) {
    x.digits.clear();
  } else {
    round_to(x, keep);
    x.digits.resize(static_cast<size_t>(x.point) + count, '0');
  }
  if (x.digits.empty()) x.point = -count;
  return x;
}

// Exponent conversion: ndigits (1 or more) significant digits. Zero gives
// ndigits '0' digits with point 1 (exponent 0).
Exact ecvt(double v, int ndigits) {
  Exact x = exact_digits(v);
  if (x.digits.empty()) {
    x.digits.assign(ndigits, '0');
    x.point = 1;
    return x;
  }
  round_to(x, ndigits);
  x.digits.resize(ndigits, '0');  // also drops the 0 left over from a carry
  return x;
}

bool all_zero(const std::string& d) { return d.find_first_not_of('0') == std::string::npos; }

// Bounded writer: keeps at most size - 1 characters, counts them all.
class Out {
 public:
  Out(char* buf, size_t size) : buf_(buf), size_(size) {}
  void put(char c) {
    if (len_ + 1 < size_) buf_[len_] = c;
    ++len_;
  }
  void put(const char* s) {
    while (*s) put(*s++);
  }
  void put(const std::string& s, size_t from, size_t n) {
    for (size_t i = 0; i < n; ++i) put(from + i < s.size() ? s[from + i] : '0');
  }
  int finish() {
    if (size_ > 0) buf_[len_ < size_ ? len_ : size_ - 1] = '\0';
    return static_cast<int>(len_);
  }

 private:
  char* buf_;
  size_t size_;
  size_t len_ = 0;
};

// "inf" or "nan" for a non-finite value. Negative infinity sets the sign flag,
// or, without a flag, writes "-inf".
bool non_finite(double v, Out& o, int* sign, bool with_sign) {
  if (std::isfinite(v)) return false;
  bool neg = std::isinf(v) && std::signbit(v);
  if (sign) *sign = neg ? 1 : 0;
  if (neg && with_sign) o.put('-');
  o.put(std::isnan(v) ? "nan" : "inf");
  return true;
}

// Decimals of the fixed forms for values from 1e9 on: what a double still carries.
int limit_large(double v, int decimals) {
  if (std::fabs(v) < 1e9) return decimals;
  int avail = static_cast<int>(std::floor(14.45 - std::log10(std::fabs(v))));
  return avail < decimals ? avail : decimals;
}

int limit_decimals(double v, int decimals) {
  if (decimals <= 6) return limit_large(v, decimals);
  int avail = avail_decimals(v);
  return avail < decimals ? avail : decimals;
}

// Fixed digits at point p: integer digits (padded with '0', or "0" when p <= 0),
// then '.', -p zeros and the rest when anything is left after the point.
void put_fixed(Out& o, const std::string& d, int p) {
  size_t used = 0;
  if (p > 0) {
    o.put(d, 0, static_cast<size_t>(p));
    used = static_cast<size_t>(p);
  } else {
    o.put('0');
  }
  if (used >= d.size() && p >= 0) return;
  o.put('.');
  for (int i = p; i < 0; ++i) o.put('0');
  if (used < d.size()) o.put(d, used, d.size() - used);
}

// First digit, '.' and the rest when more follow, expchar, sign and exponent
// of at least two digits.
void put_exponent(Out& o, const std::string& d, int p, char expchar) {
  o.put(d.empty() ? '0' : d[0]);
  if (d.size() > 1) {
    o.put('.');
    o.put(d, 1, d.size() - 1);
  }
  o.put(expchar);
  int x = p - 1;
  o.put(x < 0 ? '-' : '+');
  if (x < 0) x = -x;
  char num[12];
  int n = 0;
  do {
    num[n++] = static_cast<char>('0' + x % 10);
    x /= 10;
  } while (x);
  if (n < 2) num[n++] = '0';
  while (n) o.put(num[--n]);
}

}  // namespace

extern "C" {

int f_format_n(double value, char* buf, size_t size, int decimals) {
  Out o(buf, size);
  if (non_finite(value, o, nullptr, true)) return o.finish();
  if (decimals == -1) decimals = 6;
  double v = value;
  if (decimals <= 6) {
    v = v < 0 ? v - 1e-9 : v + 1e-9;  // away from representation error below
    decimals = limit_large(v, decimals);
  } else {
    decimals = limit_decimals(v, decimals);
  }
  if (decimals < 0) decimals = 0;

  Exact x = fcvt(v, decimals);
  bool neg = std::signbit(v) && !all_zero(x.digits);
  while (!x.digits.empty() && x.digits.back() == '0') x.digits.pop_back();
  if (x.digits.empty() || x.point < -6) {
    o.put('0');
    return o.finish();
  }
  if (neg) o.put('-');
  put_fixed(o, x.digits, x.point);
  return o.finish();
}

void f_format(double value, char* buf, int decimals) { f_format_n(value, buf, F_FORMAT_BUFSIZE, decimals); }

int prt_f_n(double value, char* buf, size_t size, int prec, int* sign) {
  Out o(buf, size);
  if (non_finite(value, o, sign, false)) return o.finish();
  if (prec == -1) prec = 6;
  prec = limit_decimals(value, prec);
  if (prec < 0) prec = 0;
  Exact x = fcvt(value, prec);
  if (sign) *sign = std::signbit(value) && !all_zero(x.digits) ? 1 : 0;
  put_fixed(o, x.digits, x.point);
  return o.finish();
}

int prt_f(double value, char* buf, int prec, int* sign) { return prt_f_n(value, buf, F_FORMAT_BUFSIZE, prec, sign); }

int prt_e(double value, char* buf, int prec, char expchar, int* sign) {
  Out o(buf, SIZE_MAX);
  if (non_finite(value, o, sign, false)) return o.finish();
  if (prec == -1) prec = 6;
  if (prec < 0) prec = 0;
  Exact x = ecvt(value, prec + 1);
  if (sign) *sign = std::signbit(value) && !all_zero(x.digits) ? 1 : 0;
  put_exponent(o, x.digits, x.point, expchar);
  return o.finish();
}

int prt_g(double value, char* buf, int prec, char expchar, int* sign) {
  Out o(buf, SIZE_MAX);
  if (non_finite(value, o, sign, false)) return o.finish();
  if (prec == -1) prec = 6;
  if (prec < 1) prec = 1;  // no significant digit is taken as one
  Exact x = ecvt(value, prec);
  if (sign) *sign = std::signbit(value) && !all_zero(x.digits) ? 1 : 0;
  while (!x.digits.empty() && x.digits.back() == '0') x.digits.pop_back();
  if (x.point >= -4 && x.point <= prec)
    put_fixed(o, x.digits, x.point);
  else
    put_exponent(o, x.digits, x.point, expchar);
  return o.finish();
}

}  // extern "C"
