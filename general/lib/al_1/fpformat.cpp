// Stored floating-point formats and the converters between machine formats.
#include "fpformat.h"

#include <bit>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "log.h"

namespace {

constexpr uint64_t kSign64 = uint64_t{1} << 63;
constexpr uint64_t kFrac52 = (uint64_t{1} << 52) - 1;
constexpr uint32_t kSign32 = 0x80000000u;

// IEEE 9.999999999999e+75, which stands for the largest OS390 double.
constexpr uint64_t kIeeeOs390Max = 0x4FB61BCCA71196A7u;
constexpr uint64_t kOs390Max64 = ~kSign64;

uint32_t load32(const void* buf, bool lsb_first) {
  const auto* b = static_cast<const uint8_t*>(buf);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{b[lsb_first ? i : 3 - i]} << (8 * i);
  return v;
}

void store32(void* buf, uint32_t v, bool lsb_first) {
  auto* b = static_cast<uint8_t*>(buf);
  for (int i = 0; i < 4; ++i) b[lsb_first ? i : 3 - i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t load64(const void* buf, bool lsb_first) {
  const auto* b = static_cast<const uint8_t*>(buf);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= uint64_t{b[lsb_first ? i : 7 - i]} << (8 * i);
  return v;
}

void store64(void* buf, uint64_t v, bool lsb_first) {
  auto* b = static_cast<uint8_t*>(buf);
  for (int i = 0; i < 8; ++i) b[lsb_first ? i : 7 - i] = static_cast<uint8_t>(v >> (8 * i));
}

template <int N>
void reverse(void* buf) {
  auto* b = static_cast<uint8_t*>(buf);
  for (int i = 0; i < N / 2; ++i) {
    uint8_t t = b[i];
    b[i] = b[N - 1 - i];
    b[N - 1 - i] = t;
  }
}

// Mantissa m scaled to base 16 for binary exponent e: shifts by e mod 4 and
// returns the hexadecimal exponent.
int32_t to_hex_exponent(int32_t e, uint64_t& m) {
  if (e >= 0) {
    m <<= e % 4;
    return e / 4;
  }
  m >>= (-e) % 4;
  return -((-e) / 4);
}

using Converter = void (*)(void*, int, int);

// Entries [to - 1][from - 1].
constexpr Converter kFloatTable[4][4] = {
    {flt_convert_none, flt_swap_bytes, f_nsk_to_ieee, f_os390_to_ieee},
    {flt_swap_bytes, flt_convert_none, f_nsk_to_ieee, f_os390_to_ieee},
    {f_ieee_to_nsk, f_ieee_to_nsk, flt_convert_none, f_os390_to_nsk},
    {f_ieee_to_os390, f_ieee_to_os390, f_nsk_to_os390, flt_convert_none},
};
constexpr Converter kDoubleTable[4][4] = {
    {dbl_convert_none, dbl_swap_bytes, d_nsk_to_ieee, d_os390_to_ieee},
    {dbl_swap_bytes, dbl_convert_none, d_nsk_to_ieee, d_os390_to_ieee},
    {d_ieee_to_nsk, d_ieee_to_nsk, dbl_convert_none, d_os390_to_nsk},
    {d_ieee_to_os390, d_ieee_to_os390, d_nsk_to_os390, dbl_convert_none},
};

bool valid_code(int c) { return c >= 1 && c <= 4; }

}  // namespace

extern "C" {

void float_in(double value, void* buf) { store32(buf, std::bit_cast<uint32_t>(static_cast<float>(value)), true); }

float float_out(const void* buf) { return std::bit_cast<float>(load32(buf, true)); }

void double_in(double value, void* buf) { store64(buf, std::bit_cast<uint64_t>(value), true); }

double double_out(const void* buf) { return std::bit_cast<double>(load64(buf, true)); }

void al_convert_float(void* buf, int from, int to) {
  if (!buf || !valid_code(from) || !valid_code(to)) return;
  kFloatTable[to - 1][from - 1](buf, from, to);
}

void al_convert_double(void* buf, int from, int to) {
  if (!buf || !valid_code(from) || !valid_code(to)) return;
  kDoubleTable[to - 1][from - 1](buf, from, to);
}

void flt_convert_none(void*, int, int) {}
void dbl_convert_none(void*, int, int) {}
void flt_swap_bytes(void* buf, int, int) { reverse<4>(buf); }
void dbl_swap_bytes(void* buf, int, int) { reverse<8>(buf); }

// NSK double: sign bit 63, fraction bits 62-11 (10-9 zero), exponent bits 8-0.
void d_ieee_to_nsk(void* buf, int from, int) {
  uint64_t b = load64(buf, from == 2);
  if (b == 0) return;
  uint64_t s = b & kSign64;
  int32_t e = static_cast<int32_t>((b >> 52) & 0x7FF);
  uint64_t f = b & kFrac52;
  // NSK exponent 0 is the binade of 2^-256, so every exponent is E - 767; an
  // IEEE denormal (E = 0) lies below all NSK values, as do those with E < 767.
  // A negative zero keeps its sign.
  int32_t x = e - 767;
  uint64_t r;
  if (e == 0 && f == 0) {
    r = s;
  } else if (x < 0 || x > 511) {
    log_mesg(__FILE__, __LINE__, "FPE", 0, "Exponent overflow in conversion of double  format IEEE to NSK");
    raise(SIGFPE);
    r = x < 0 ? s : s | ~kSign64;  // when the signal returns: signed zero or the largest value
  } else {
    r = s | (f << 11) | static_cast<uint64_t>(x);
  }
  store64(buf, r, false);
}

void d_nsk_to_ieee(void* buf, int, int to) {
  uint64_t b = load64(buf, false);
  if (b == 0) return;
  uint64_t s = b & kSign64;
  uint64_t x = b & 0x1FF;
  uint64_t f = (b >> 11) & kFrac52;
  // Exponent 0 with a fraction is 1.F x 2^-256, also when only the unused
  // fraction bits 10-9 are set; the sign bit alone is a zero.
  if (x == 0 && (b & ~kSign64) == 0) {
    store64(buf, s, to == 2);
    return;
  }
  store64(buf, s | ((x + 767) << 52) | f, to == 2);
}

// NSK float: sign bit 31, fraction bits 30-9, exponent bits 8-0.
void f_ieee_to_nsk(void* buf, int from, int) {
  uint32_t b = load32(buf, from == 2);
  if (b == 0) return;
  uint32_t s = b & kSign32;
  int32_t e = static_cast<int32_t>((b >> 23) & 0xFF);
  uint32_t f = b & 0x7FFFFF;
  if (e == 0 && f == 0) {  // negative zero
    store32(buf, s, false);
    return;
  }
  if (e == 0) {  // a denormal: normalised, NSK exponents reach far below it
    e = 1;
    while (!(f & 0x800000u)) {
      f <<= 1;
      --e;
    }
    f &= 0x7FFFFF;
  }
  const uint32_t x = static_cast<uint32_t>(e + 129);
  store32(buf, s | ((f >> 1) << 9) | x, false);
}

void f_nsk_to_ieee(void* buf, int, int to) {
  uint32_t b = load32(buf, false);
  if (b == 0) return;
  uint32_t s = b & kSign32;
  int32_t x = static_cast<int32_t>(b & 0x1FF);
  uint32_t f = (b >> 9) & 0x3FFFFF;
  // E = x - 129. Exponent 0 with a fraction is 1.F x 2^-256, below every
  // float; the sign bit alone is a zero. From E = 0 down to 2^-149 the value is
  // a denormal (its low bits cut off); E = 255 is beyond the largest float.
  int32_t e = x - 129;
  uint32_t r;
  if (x == 0 && f == 0) {
    r = s;
  } else if (e <= 0 && e >= -22) {
    r = s | (((uint32_t{1} << 23) | (f << 1)) >> (1 - e));
  } else if (e < 0 || e > 254) {
    log_mesg(__FILE__, __LINE__, "FPE", 0, "Exponent overflow in conversion of float  format NSK to IEEE");
    raise(SIGFPE);
    r = e < 0 ? s : s | 0x7F800000u;  // when the signal returns: signed zero or infinity
  } else {
    r = s | (static_cast<uint32_t>(e) << 23) | (f << 1);
  }
  store32(buf, r, to == 2);
}

// OS390 double: sign bit 63, characteristic bits 62-56 (excess 64, base 16),
// fraction bits 55-0.
void d_ieee_to_os390(void* buf, int from, int) {
  uint8_t in[8];
  std::memcpy(in, buf, 8);
  uint64_t b = load64(buf, from == 2);
  uint64_t s = b & kSign64;
  if ((b & ~kSign64) == kIeeeOs390Max) {
    store64(buf, s | kOs390Max64, false);
    return;
  }
  if (b == 0) return;
  if ((b & ~kSign64) == 0) {  // negative zero
    store64(buf, s, false);
    return;
  }
  int32_t e = static_cast<int32_t>((b >> 52) & 0x7FF);
  uint64_t f = b & kFrac52;
  if (e == 0) {  // denormal
    store64(buf, 0, false);
    return;
  }
  if (e == 0x7FF) {
    log_mesg(__FILE__, __LINE__, "FPE", 0,
             f ? "NaN in d_ieee_to_os390, generating SIGFPE" : "infinite in d_ieee_to_os390, generating SIGFPE");
    raise(SIGFPE);
  }
  uint64_t m = ((uint64_t{1} << 52) | f) << 4;  // leading 1 at bit 56
  int32_t x = to_hex_exponent(e - 1023, m);
  if (m & (uint64_t{0xF} << 56)) {
    m >>= 4;
    ++x;
  }
  int32_t k = x + 64;
  uint64_t r;
  if (k > 127) {
    log_mesg(__FILE__, __LINE__, "FPE", 0,
             "MAX Exponent overflow (%d) in conversion of double from IEEE 0x%02X%02X%02X%02X%02X%02X%02X%02X to OS390",
             k, in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]);
    r = s | kOs390Max64;
  } else if (k < 0) {
    r = s;
  } else {
    r = s | (static_cast<uint64_t>(k) << 56) | (m & ((uint64_t{1} << 56) - 1));
  }
  store64(buf, r, false);
}

void d_os390_to_ieee(void* buf, int, int to) {
  uint8_t in[8];
  std::memcpy(in, buf, 8);
  uint64_t b = load64(buf, false);
  uint64_t s = b & kSign64;
  if ((b & ~kSign64) == kOs390Max64) {
    store64(buf, s | kIeeeOs390Max, to == 2);
    return;
  }
  if (b == 0) return;
  uint64_t f = b & ((uint64_t{1} << 56) - 1);
  if (f == 0) {  // zero fraction: a signed zero whatever the characteristic
    store64(buf, s, to == 2);
    return;
  }
  int32_t k = static_cast<int32_t>((b >> 56) & 0x7F);
  int32_t e = (k - 64) * 4;
  // Normalise over the whole fraction, also when its first 24 bits are zero.
  while (!(f & (uint64_t{1} << 56))) {
    f <<= 1;
    --e;
  }
  f >>= 4;  // the leading 1 becomes the hidden bit 52
  int32_t ie = e + 1023;
  uint64_t r;
  if (ie >= 2047) {  // beyond every OS390 value; kept for completeness
    log_mesg(__FILE__, __LINE__, "FPE", 0,
             "MAX Exponent overflow (%d) in conversion of double from OS390 0x%02X%02X%02X%02X%02X%02X%02X%02X to IEEE",
             ie, in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]);
    r = s | (uint64_t{0x7FF} << 52);
  } else if (ie <= 0) {
    r = s;
  } else {
    r = s | (static_cast<uint64_t>(ie) << 52) | (f & kFrac52);
  }
  store64(buf, r, to == 2);
}

// OS390 float: sign bit 31, characteristic bits 30-24, fraction bits 23-0.
void f_ieee_to_os390(void* buf, int from, int) {
  uint32_t b = load32(buf, from == 2);
  if (b == 0) return;
  uint32_t s = b & kSign32;
  if ((b & ~kSign32) == 0) {  // negative zero
    store32(buf, s, false);
    return;
  }
  int32_t e = static_cast<int32_t>((b >> 23) & 0xFF);
  uint32_t f = b & 0x7FFFFF;
  if (e == 0) {  // denormal
    store32(buf, 0, false);
    return;
  }
  if (e == 0xFF) {
    log_mesg(__FILE__, __LINE__, "FPE", 0,
             f ? "NaN in f_ieee_to_os390, generating SIGFPE" : "infinite in f_ieee_to_os390, generating SIGFPE");
    raise(SIGFPE);
  }
  uint64_t m = ((uint64_t{1} << 23) | f) << 1;  // leading 1 at bit 24
  int32_t x = to_hex_exponent(e - 127, m);
  if (m & (uint64_t{0xF} << 24)) {
    m >>= 4;
    ++x;
  }
  // A float's characteristic lies between 33 and 97: it always fits.
  uint32_t k = static_cast<uint32_t>(x + 64);
  store32(buf, s | (k << 24) | static_cast<uint32_t>(m & 0xFFFFFF), false);
}

void f_os390_to_ieee(void* buf, int, int to) {
  uint8_t in[4];
  std::memcpy(in, buf, 4);
  uint32_t b = load32(buf, false);
  if (b == 0) return;
  uint32_t s = b & kSign32;
  uint32_t f = b & 0xFFFFFF;
  if (f == 0) {  // zero fraction: a signed zero whatever the characteristic
    store32(buf, s, to == 2);
    return;
  }
  int32_t k = static_cast<int32_t>((b >> 24) & 0x7F);
  int32_t e = (k - 64) * 4 - 1;
  while (!(f & 0x800000u)) {
    f <<= 1;
    --e;
  }
  int32_t ie = e + 127;
  uint32_t r;
  if (ie >= 255) {
    log_mesg(__FILE__, __LINE__, "FPE", 0,
             "MAX Exponent overflow (%d) in conversion of float from OS390 0x%02X%02X%02X%02X to IEEE", ie, in[0],
             in[1], in[2], in[3]);
    r = s | 0x7F800000u;  // infinity of that sign
  } else if (ie <= 0) {
    r = s;
  } else {
    r = s | (static_cast<uint32_t>(ie) << 23) | (f & 0x7FFFFF);
  }
  store32(buf, r, to == 2);
}

void f_nsk_to_os390(void* buf, int, int) {
  f_nsk_to_ieee(buf, 3, 2);
  f_ieee_to_os390(buf, 2, 4);
}

void f_os390_to_nsk(void* buf, int, int) {
  f_os390_to_ieee(buf, 4, 2);
  f_ieee_to_nsk(buf, 2, 3);
}

void d_nsk_to_os390(void* buf, int, int) {
  d_nsk_to_ieee(buf, 3, 2);
  d_ieee_to_os390(buf, 2, 4);
}

void d_os390_to_nsk(void* buf, int, int) {
  d_os390_to_ieee(buf, 4, 2);
  d_ieee_to_nsk(buf, 2, 3);
}

}  // extern "C"
