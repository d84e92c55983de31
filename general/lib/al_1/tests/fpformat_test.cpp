// Stored floating-point formats and the machine-format converters.
#include "fpformat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include "testsupport.h"

namespace {

using Bytes8 = std::array<uint8_t, 8>;
using Bytes4 = std::array<uint8_t, 4>;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr double kInf = std::numeric_limits<double>::infinity();

Bytes8 stored(double v) {
  Bytes8 b;
  double_in(v, b.data());
  return b;
}

// Takes the array by value, converts that copy in place and returns it, so a test can compare the
// input and the result side by side.
Bytes8 conv8(Bytes8 b, int from, int to) {
  al_convert_double(b.data(), from, to);
  return b;
}

Bytes4 conv4(Bytes4 b, int from, int to) {
  al_convert_float(b.data(), from, to);
  return b;
}

// Runs fn with the default action of SIGFPE (a sanitizer may have its own).
template <class Fn>
void with_default_sigfpe(Fn fn) {
  // Inside an EXPECT_EXIT child, this makes a raised SIGFPE kill the process with that signal
  // instead of reaching a handler that a sanitizer may have installed.
  std::signal(SIGFPE, SIG_DFL);
  fn();
}

// A SIGFPE handler that returns, so that the converter goes on after raising.
class SigfpeCounter {
 public:
  // count_ is static and so shared by all instances, so each new counter sets it back to zero; the
  // action it replaces is kept in old_.
  SigfpeCounter() {
    count_ = 0;
    struct sigaction sa {};
    // A lambda without captures converts to a plain function pointer, so the handler can touch
    // only static state; that is why count_ is a static member.
    sa.sa_handler = [](int) { count_ = count_ + 1; };
    sigemptyset(&sa.sa_mask);
    sigaction(SIGFPE, &sa, &old_);
  }
  // Puts back the SIGFPE action saved in the constructor, so later tests see the action they had
  // before.
  ~SigfpeCounter() { sigaction(SIGFPE, &old_, nullptr); }
  int count() const { return count_; }

 private:
  // volatile sig_atomic_t is the type a signal handler may write and the test then read; with two
  // live counters both would count the same signals.
  static inline volatile sig_atomic_t count_ = 0;
  struct sigaction old_ {};
};

// 1.0 is the IEEE pattern 0x3FF0000000000000, so least significant byte first it ends in F0 3F;
// the bit_cast pattern checks that every one of the eight bytes lands in its own position, in both
// directions.
TEST(StoredFormat, DoubleBytesLeastSignificantFirst) {
  EXPECT_EQ(stored(1.0), (Bytes8{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F}));
  EXPECT_EQ(stored(-2.5), (Bytes8{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xC0}));
  EXPECT_EQ(stored(std::bit_cast<double>(uint64_t{0x0123456789ABCDEF})),
            (Bytes8{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}));
  const Bytes8 one{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};
  EXPECT_EQ(double_out(one.data()), 1.0);
  const Bytes8 pattern{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  EXPECT_EQ(std::bit_cast<uint64_t>(double_out(pattern.data())), uint64_t{0x0123456789ABCDEF});
}

TEST(StoredFormat, FloatBytesLeastSignificantFirst) {
  Bytes4 b;
  float_in(1.0, b.data());
  EXPECT_EQ(b, (Bytes4{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(float_out(b.data()), 1.0f);
  // 0.1 rounds to the single-precision pattern 0x3DCCCCCD, stored as CD CC CC 3D; -1e40 is beyond
  // the float range and so becomes negative infinity, 0xFF800000.
  float_in(0.1, b.data());  // the single-precision value nearest 0.1
  EXPECT_EQ(b, (Bytes4{0xCD, 0xCC, 0xCC, 0x3D}));
  EXPECT_NEAR(float_out(b.data()), 0.100000001490116, 1e-15);
  float_in(-1e40, b.data());  // beyond single precision
  EXPECT_EQ(b, (Bytes4{0x00, 0x00, 0x80, 0xFF}));
  const Bytes4 pattern{0x78, 0x56, 0x34, 0x12};
  EXPECT_EQ(std::bit_cast<uint32_t>(float_out(pattern.data())), 0x12345678u);
}

// The codes as these tests use them: 2 is the stored IEEE order, 1 is IEEE with the bytes
// reversed, 3 and 4 are the NSK and OS390 formats. A pair with equal codes leaves the bytes alone,
// 1 and 2 swap the byte order, and a code outside 1 to 4 makes the call change nothing.
TEST(ConvertTable, NoneSwapAndInvalidCodes) {
  const Bytes8 b{1, 2, 3, 4, 5, 6, 7, 8};
  for (int code = 1; code <= 4; ++code) EXPECT_EQ(conv8(b, code, code), b);
  EXPECT_EQ(conv8(b, 1, 2), (Bytes8{8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(conv8(b, 2, 1), (Bytes8{8, 7, 6, 5, 4, 3, 2, 1}));
  for (auto [from, to] : {std::pair{0, 2}, {2, 0}, {5, 1}, {1, 5}, {-1, 3}}) EXPECT_EQ(conv8(b, from, to), b);
  const Bytes4 f{1, 2, 3, 4};
  for (int code = 1; code <= 4; ++code) EXPECT_EQ(conv4(f, code, code), f);
  EXPECT_EQ(conv4(f, 2, 1), (Bytes4{4, 3, 2, 1}));
  EXPECT_EQ(conv4(f, 0, 4), f);
}

TEST(ConvertTable, ZeroIsLeftByEveryConverter) {
  for (int from = 1; from <= 4; ++from)
    for (int to = 1; to <= 4; ++to) {
      EXPECT_EQ(conv8(Bytes8{}, from, to), Bytes8{}) << from << " " << to;
      EXPECT_EQ(conv4(Bytes4{}, from, to), Bytes4{}) << from << " " << to;
    }
}

// OS390 values here are sign bit plus an excess-64 power of 16 in byte 0 and a hexadecimal
// fraction in the rest: 1.0 is 16^1 x 1/16, giving 0x41 0x10, and 0.03125 is 16^-1 x 8/16, giving
// 0x3F 0x80.
TEST(Os390Double, FromIeee) {
  struct Case {
    double v;
    Bytes8 want;
  };
  const Case cases[] = {
      {1.0, {0x41, 0x10, 0, 0, 0, 0, 0, 0}},
      {-1.0, {0xC1, 0x10, 0, 0, 0, 0, 0, 0}},
      {0.5, {0x40, 0x80, 0, 0, 0, 0, 0, 0}},
      {0.0625, {0x40, 0x10, 0, 0, 0, 0, 0, 0}},
      {0.03125, {0x3F, 0x80, 0, 0, 0, 0, 0, 0}},
      {100.0, {0x42, 0x64, 0, 0, 0, 0, 0, 0}},
      {0.1, {0x40, 0x19, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}},
      // The largest double below 16^63: characteristic 127.
      {std::nextafter(0x1p252, 0.0), {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8}},
      {9.999999999999e+75, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {-9.999999999999e+75, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {1e-80, {0, 0, 0, 0, 0, 0, 0, 0}},  // below 16^-65: signed zero
      {-1e-80, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {5e-324, {0, 0, 0, 0, 0, 0, 0, 0}},  // denormals give zero bytes
      {-5e-324, {0, 0, 0, 0, 0, 0, 0, 0}},
      {-0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},  // canonical negative zero
  };
  // Each value is converted from the stored order and again from the reversed order under code 1,
  // so both IEEE byte orders must give the same OS390 bytes.
  for (const auto& c : cases) {
    EXPECT_EQ(conv8(stored(c.v), 2, 4), c.want) << c.v;
    Bytes8 msb = stored(c.v);
    std::reverse(msb.begin(), msb.end());
    EXPECT_EQ(conv8(msb, 1, 4), c.want) << c.v;
  }
  // Pins the exact IEEE pattern behind the decimal literal used in the table.
  EXPECT_EQ(std::bit_cast<uint64_t>(9.999999999999e+75), uint64_t{0x4FB61BCCA71196A7});
}

TEST(Os390Double, ToIeee) {
  struct Case {
    Bytes8 in;
    double want;
  };
  const Case cases[] = {
      {{0x41, 0x10, 0, 0, 0, 0, 0, 0}, 1.0},
      {{0xC2, 0x64, 0, 0, 0, 0, 0, 0}, -100.0},
      {{0x40, 0x19, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A}, 0.1},
      {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 9.999999999999e+75},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, -9.999999999999e+75},
      {{0x41, 0x01, 0, 0, 0, 0, 0, 0}, 0.0625},   // unnormalised: normalised
      {{0x40, 0, 0, 0x01, 0, 0, 0, 0}, 0x1p-24},  // first 24 bits zero
      {{0x40, 0, 0, 0, 0, 0, 0, 0x01}, 0x1p-56},
      {{0x00, 0x10, 0, 0, 0, 0, 0, 0}, 0x1p-260},                               // smallest characteristic
      {{0x41, 0x1F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0x1.FFFFFFFFFFFFFp0},  // 4 bits cut
  };
  // The code 1 result, reversed back, must equal the code 2 result, which ties the two IEEE
  // outputs to the same value.
  for (const auto& c : cases) {
    Bytes8 b = conv8(c.in, 4, 2);
    EXPECT_EQ(double_out(b.data()), c.want);
    Bytes8 msb = conv8(c.in, 4, 1);
    std::reverse(msb.begin(), msb.end());
    EXPECT_EQ(msb, b);
  }
}

// With a zero fraction the characteristic is ignored and only the sign survives: 0xC3 has the sign
// bit set and gives -0.0, while 0x41 gives +0.0.
TEST(Os390Double, ZeroFractionGivesCanonicalSignedZero) {
  const Bytes8 neg_ieee{0, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(conv8({0x80, 0, 0, 0, 0, 0, 0, 0}, 4, 2), neg_ieee);
  EXPECT_EQ(conv8({0xC3, 0, 0, 0, 0, 0, 0, 0}, 4, 2), neg_ieee);
  EXPECT_EQ(conv8({0xC3, 0, 0, 0, 0, 0, 0, 0}, 4, 1), (Bytes8{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(conv8({0x41, 0, 0, 0, 0, 0, 0, 0}, 4, 2), Bytes8{});
  EXPECT_EQ(conv8(neg_ieee, 2, 4), (Bytes8{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// The mask keeps the sign and the 52 fraction bits and forces the exponent of 1, giving a value in
// +-[1, 2); scaled by 2^-250 to 2^249 it stays inside the OS390 range. A 56-bit hex fraction loses
// at most 3 leading bits, so all 53 bits survive and the round trip must be exact.
TEST(Os390Double, RoundTripIsExact) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    double m = std::bit_cast<double>((rng() & 0x800FFFFFFFFFFFFFu) | 0x3FF0000000000000u);  // +-[1, 2)
    double v = std::ldexp(m, int(rng() % 500) - 250);
    Bytes8 b = conv8(conv8(stored(v), 2, 4), 4, 2);
    EXPECT_EQ(double_out(b.data()), v);
  }
}

// 1e76 lies above the largest OS390 value. The report shows the input bytes in stored order and
// the result is clamped to the largest value; -2^252 = -16^63 overflows the same way.
TEST(Os390Double, OverflowIsReported) {
  testsupport::capture_stderr();
  Bytes8 in = stored(1e76);
  Bytes8 b = conv8(in, 2, 4);
  std::string err = testsupport::captured_stderr();
  char want[160];
  std::snprintf(want, sizeof want,
                "MAX Exponent overflow (128) in conversion of double from IEEE "
                "0x%02X%02X%02X%02X%02X%02X%02X%02X to OS390",
                in[0], in[1], in[2], in[3], in[4], in[5], in[6], in[7]);
  EXPECT_PRED2(contains, err, want);
  EXPECT_PRED2(contains, err, "UNKNOWN: MAX Exponent overflow");
  EXPECT_EQ(b, (Bytes8{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));  // the largest value
  testsupport::capture_stderr();
  conv8(stored(-0x1p252), 2, 4);
  EXPECT_PRED2(contains, testsupport::captured_stderr(), "MAX Exponent overflow (128)");
}

// EXPECT_EXIT runs the lambda in a child process and matches the message against what the child
// wrote to stderr before it died.
TEST(Os390Double, InfinityAndNaNRaiseSigfpe) {
  EXPECT_EXIT(with_default_sigfpe([&] { conv8(stored(kInf), 2, 4); }), testing::KilledBySignal(SIGFPE),
              "infinite in d_ieee_to_os390, generating SIGFPE");
  EXPECT_EXIT(with_default_sigfpe([&] { conv8(stored(std::nan("")), 2, 4); }), testing::KilledBySignal(SIGFPE),
              "NaN in d_ieee_to_os390, generating SIGFPE");
}

// When the handler returns, the converter goes on: it counts one signal, also reports an exponent
// overflow and returns the largest negative value.
TEST(Os390Double, InfinityWhenTheSignalReturns) {
  SigfpeCounter fpe;
  testsupport::capture_stderr();
  Bytes8 b = conv8(stored(-kInf), 2, 4);
  std::string err = testsupport::captured_stderr();
  EXPECT_EQ(fpe.count(), 1);
  EXPECT_PRED2(contains, err, "infinite in d_ieee_to_os390, generating SIGFPE");
  EXPECT_PRED2(contains, err, "MAX Exponent overflow (321) in conversion of double from IEEE");
  EXPECT_EQ(b, (Bytes8{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// A float has 24 significant bits, but a 24-bit hex fraction can begin with up to 3 zero bits, so
// low bits are cut: the value just above 1.0 gives the same bytes as 1.0.
TEST(Os390Float, BothDirections) {
  struct Case {
    float v;
    Bytes4 os390;
  };
  const Case cases[] = {
      {1.0f, {0x41, 0x10, 0, 0}},
      {-1.0f, {0xC1, 0x10, 0, 0}},
      {0.5f, {0x40, 0x80, 0, 0}},
      {100.0f, {0x42, 0x64, 0, 0}},
      {0.1f, {0x40, 0x19, 0x99, 0x99}},  // 0x3DCCCCCD: the lowest bits are cut
      {std::nextafter(1.0f, 2.0f), {0x41, 0x10, 0, 0}},
      {-0.0f, {0x80, 0, 0, 0}},
      {1e-45f, {0, 0, 0, 0}},  // denormal
  };
  for (const auto& c : cases) {
    Bytes4 b;
    float_in(c.v, b.data());
    EXPECT_EQ(conv4(b, 2, 4), c.os390) << c.v;
  }
  struct Back {
    Bytes4 in;
    Bytes4 want;  // code 2
  };
  const Back back[] = {
      {{0x41, 0x10, 0, 0}, {0x00, 0x00, 0x80, 0x3F}},
      {{0xC2, 0x64, 0, 0}, {0x00, 0x00, 0xC8, 0xC2}},  // -100
      {{0x41, 0x01, 0, 0}, {0x00, 0x00, 0x80, 0x3D}},  // unnormalised 1/16
      {{0x01, 0x10, 0, 0}, {0, 0, 0, 0}},              // below the float range: zero
      {{0x81, 0x10, 0, 0}, {0, 0, 0, 0x80}},
      {{0xC5, 0, 0, 0}, {0, 0, 0, 0x80}},  // zero fraction
  };
  // 0x01 0x10 is 16^-63 x 1/16, far below the smallest float, so it becomes a zero that keeps the
  // input's sign.
  for (const auto& c : back) EXPECT_EQ(conv4(c.in, 4, 2), c.want);
  EXPECT_EQ(conv4({0x41, 0x10, 0, 0}, 4, 1), (Bytes4{0x3F, 0x80, 0x00, 0x00}));
}

// 0x7F 0x10 is 16^63 x 1/16 = 16^62, beyond the float range, so the result is IEEE infinity and a
// report.
TEST(Os390Float, OverflowToIeeeIsReported) {
  testsupport::capture_stderr();
  Bytes4 b = conv4({0x7F, 0x10, 0x00, 0x00}, 4, 2);
  EXPECT_PRED2(contains, testsupport::captured_stderr(),
               "MAX Exponent overflow (375) in conversion of float from OS390 0x7F100000 to IEEE");
  EXPECT_EQ(b, (Bytes4{0x00, 0x00, 0x80, 0x7F}));  // infinity
}

TEST(Os390Float, InfinityAndNaN) {
  Bytes4 inf;
  float_in(kInf, inf.data());
  EXPECT_EXIT(with_default_sigfpe([&] { conv4(inf, 2, 4); }), testing::KilledBySignal(SIGFPE),
              "infinite in f_ieee_to_os390, generating SIGFPE");
  Bytes4 nan;
  float_in(std::nan(""), nan.data());
  EXPECT_EXIT(with_default_sigfpe([&] { conv4(nan, 2, 4); }), testing::KilledBySignal(SIGFPE),
              "NaN in f_ieee_to_os390, generating SIGFPE");
  SigfpeCounter fpe;
  testsupport::capture_stderr();
  Bytes4 b = conv4(inf, 2, 4);
  testsupport::captured_stderr();
  EXPECT_EQ(fpe.count(), 1);
  EXPECT_EQ(b, (Bytes4{0x61, 0x10, 0, 0}));  // characteristic 97
}

// NSK doubles keep the sign in the top bit, the fraction from bit 62 down, and in the low 9 bits
// an exponent with 256 meaning 2^0: 1.0 gives 0x100 in the last two bytes, and -1.5 adds the sign
// and the top fraction bit to give 0xC0.
TEST(NskDouble, BothDirections) {
  const Bytes8 one_msb{0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(conv8(one_msb, 1, 3), (Bytes8{0, 0, 0, 0, 0, 0, 0x01, 0x00}));
  EXPECT_EQ(conv8({0, 0, 0, 0, 0, 0, 0x01, 0x00}, 3, 1), one_msb);
  EXPECT_EQ(conv8(stored(-1.5), 2, 3), (Bytes8{0xC0, 0, 0, 0, 0, 0, 0x01, 0x00}));
  Bytes8 b = conv8({0xC0, 0, 0, 0, 0, 0, 0x01, 0x00}, 3, 2);
  EXPECT_EQ(double_out(b.data()), -1.5);
  // Fraction bits 10-9 are not used.
  b = conv8({0, 0, 0, 0, 0, 0, 0x07, 0x00}, 3, 2);
  EXPECT_EQ(double_out(b.data()), 1.0);
  // The fraction in bits 62-11: the lowest IEEE bit lands on bit 11.
  EXPECT_EQ(conv8(stored(std::nextafter(1.0, 2.0)), 2, 3), (Bytes8{0, 0, 0, 0, 0, 0, 0x09, 0x00}));
  // A negative zero keeps its sign.
  b = conv8(stored(-0.0), 2, 3);
  EXPECT_EQ(b, (Bytes8{0x80, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(conv8(b, 3, 2), stored(-0.0));
}

// Exponents from -255 to 254 stay inside the NSK range of 2^-256 up to 2^255, and the 52 IEEE
// fraction bits fit in bits 62-11, so the round trip is exact.
TEST(NskDouble, RoundTripIsExact) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    double m = std::bit_cast<double>((rng() & 0x800FFFFFFFFFFFFFu) | 0x3FF0000000000000u);
    double v = std::ldexp(m, int(rng() % 510) - 255);
    Bytes8 b = conv8(conv8(stored(v), 2, 3), 3, 2);
    EXPECT_EQ(double_out(b.data()), v);
  }
}

// Values above and below the NSK range get the same message. When the handler returns, the large
// value becomes all ones and the small one a zero that keeps its sign.
TEST(NskDouble, ExponentOverflowRaisesSigfpe) {
  EXPECT_EXIT(with_default_sigfpe([&] { conv8(stored(1e300), 2, 3); }), testing::KilledBySignal(SIGFPE),
              "Exponent overflow in conversion of double  format IEEE to NSK");
  EXPECT_EXIT(with_default_sigfpe([&] { conv8(stored(1e-300), 2, 3); }), testing::KilledBySignal(SIGFPE),
              "Exponent overflow in conversion of double  format IEEE to NSK");
  SigfpeCounter fpe;
  testsupport::capture_stderr();
  Bytes8 big = conv8(stored(-1e300), 2, 3);
  Bytes8 small = conv8(stored(-1e-300), 2, 3);
  testsupport::captured_stderr();
  EXPECT_EQ(fpe.count(), 2);
  EXPECT_EQ(big, (Bytes8{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(small, (Bytes8{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// NSK exponent 0 is the binade of 2^-256: IEEE values there (E = 767) go and
// come back whole; an IEEE denormal, below every NSK value, underflows as the
// other too small values do.
TEST(NskDouble, LowestBinadeAndDenormals) {
  // 1.5 x 2^-256 has NSK exponent 0 and the top fraction bit set, hence 0x40 in the first byte and
  // 0x00 in the last.
  const double v = std::ldexp(1.5, -256);  // IEEE 2FF8000000000000
  Bytes8 nsk = conv8(stored(v), 2, 3);
  EXPECT_EQ(nsk, (Bytes8{0x40, 0, 0, 0, 0, 0, 0, 0x00}));
  EXPECT_EQ(conv8(nsk, 3, 1), (Bytes8{0x2F, 0xF8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(conv8({0xC0, 0, 0, 0, 0, 0, 0, 0x00}, 3, 2), stored(-v));
  SigfpeCounter fpe;
  testsupport::capture_stderr();
  // A multiple of the smallest denormal is still far below 2^-256, so it is reported and becomes
  // negative zero.
  Bytes8 den = conv8(stored(-std::numeric_limits<double>::denorm_min() * 12345), 2, 3);
  const std::string err = testsupport::captured_stderr();
  EXPECT_EQ(fpe.count(), 1);
  EXPECT_TRUE(contains(err, "Exponent overflow in conversion of double  format IEEE to NSK")) << err;
  EXPECT_EQ(den, (Bytes8{0x80, 0, 0, 0, 0, 0, 0, 0}));
}

// Exponent 0 with only fraction bits 10-9 set is 1.F x 2^-256, not a zero:
// dropping those bits leaves 2^-256 of its sign.
TEST(NskDouble, LowestBinadeWithOnlyTheUnusedFractionBits) {
  // 0x0200 sets only bit 9, which is dropped, leaving exponent 0, that is 2^-256. 0x0600 with the
  // sign bit gives -2^-256.
  EXPECT_EQ(conv8({0, 0, 0, 0, 0, 0, 0x02, 0x00}, 3, 2), stored(std::ldexp(1.0, -256)));
  EXPECT_EQ(conv8({0x80, 0, 0, 0, 0, 0, 0x06, 0x00}, 3, 1), (Bytes8{0xAF, 0xF0, 0, 0, 0, 0, 0, 0}));
}

// Float denormals have NSK values of their own (normalised); NSK values from
// 2^-127 down to 2^-149 come back as denormals; NSK exponent 0 with a fraction
// (1.F x 2^-256) underflows with the report.
TEST(NskFloat, Denormals) {
  // NSK floats also put the exponent, biased by 256, in the low 9 bits: 2^-140 gives 256-140 = 116
  // = 0x74, and 1.5 x 2^-127 gives 129 = 0x81, plus the top fraction bit and the sign, which make
  // 0xC0.
  const float a = std::ldexp(1.0f, -140);           // IEEE 00000200
  const float b = std::ldexp(1.5f, -127);           // IEEE 00600000
  Bytes4 x;
  float_in(a, x.data());
  EXPECT_EQ(conv4(x, 2, 3), (Bytes4{0x00, 0x00, 0x00, 0x74}));
  EXPECT_EQ(conv4({0x00, 0x00, 0x00, 0x74}, 3, 1), (Bytes4{0x00, 0x00, 0x02, 0x00}));
  float_in(-b, x.data());
  EXPECT_EQ(conv4(x, 2, 3), (Bytes4{0xC0, 0x00, 0x00, 0x81}));
  Bytes4 back = conv4({0xC0, 0x00, 0x00, 0x81}, 3, 2);
  EXPECT_EQ(float_out(back.data()), -b);
  SigfpeCounter fpe;
  testsupport::capture_stderr();
  // Exponent 0 with a fraction is 1.5 x 2^-256, far below the smallest float denormal, so it is
  // reported and becomes zero.
  Bytes4 low = conv4({0x40, 0x00, 0x00, 0x00}, 3, 1);
  const std::string err = testsupport::captured_stderr();
  EXPECT_EQ(fpe.count(), 1);
  EXPECT_TRUE(contains(err, "Exponent overflow in conversion of float  format NSK to IEEE")) << err;
  EXPECT_EQ(low, (Bytes4{0, 0, 0, 0}));
}

// NSK exponent 384 (2^128 and up) is beyond the largest float: reported, and
// an infinity when the signal returns, not an IEEE infinity or NaN in silence.
TEST(NskFloat, ExponentOfTheIeeeInfinityOverflows) {
  SigfpeCounter fpe;
  testsupport::capture_stderr();
  // Exponent 0x180 = 384 means 2^128, just beyond the largest float; with the sign and the handler
  // returning, the result is negative infinity.
  Bytes4 b = conv4({0xC0, 0x00, 0x01, 0x80}, 3, 1);
  const std::string err = testsupport::captured_stderr();
  EXPECT_EQ(fpe.count(), 1);
  EXPECT_TRUE(contains(err, "Exponent overflow in conversion of float  format NSK to IEEE")) << err;
  EXPECT_EQ(b, (Bytes4{0xFF, 0x80, 0x00, 0x00}));
}

TEST(NskFloat, BothDirections) {
  Bytes4 b;
  float_in(1.0, b.data());
  EXPECT_EQ(conv4(b, 2, 3), (Bytes4{0x00, 0x00, 0x01, 0x00}));
  float_in(1.5, b.data());
  // The top fraction bit of 1.5 gives 0x40; the NSK float fraction is one bit shorter than the
  // IEEE one, so the value just above 1.0 loses that lowest bit and matches 1.0.
  EXPECT_EQ(conv4(b, 2, 3), (Bytes4{0x40, 0x00, 0x01, 0x00}));
  float_in(std::nextafter(1.0f, 2.0f), b.data());  // the lowest fraction bit is dropped
  EXPECT_EQ(conv4(b, 2, 3), (Bytes4{0x00, 0x00, 0x01, 0x00}));
  EXPECT_EQ(conv4({0x40, 0x00, 0x01, 0x00}, 3, 1), (Bytes4{0x3F, 0xC0, 0x00, 0x00}));
  EXPECT_EQ(conv4({0x40, 0x00, 0x01, 0x00}, 3, 2), (Bytes4{0x00, 0x00, 0xC0, 0x3F}));
}

TEST(NskFloat, ExponentOverflowRaisesSigfpe) {
  // 0x01FF in the low 9 bits is exponent 511, that is 2^255, beyond the float range; in the next
  // call 0x64 = 100 is 2^-156, below the smallest float denormal 2^-149, and gives the same
  // report.
  EXPECT_EXIT(with_default_sigfpe([&] {
                conv4({0x00, 0x00, 0x01, 0xFF}, 3, 2);
              }),
              testing::KilledBySignal(SIGFPE), "Exponent overflow in conversion of float  format NSK to IEEE");
  EXPECT_EXIT(with_default_sigfpe([&] {
                conv4({0x00, 0x00, 0x00, 0x64}, 3, 2);
              }),
              testing::KilledBySignal(SIGFPE), "Exponent overflow in conversion of float  format NSK to IEEE");
}

TEST(Composite, NskAndOs390ThroughIeee) {
  const Bytes8 nsk_one{0, 0, 0, 0, 0, 0, 0x01, 0x00};
  const Bytes8 os390_one{0x41, 0x10, 0, 0, 0, 0, 0, 0};
  // Conversions between NSK and OS390 go through IEEE, so 1.0 in one format must map to 1.0 in the
  // other, in both directions and for both sizes.
  EXPECT_EQ(conv8(nsk_one, 3, 4), os390_one);
  EXPECT_EQ(conv8(os390_one, 4, 3), nsk_one);
  EXPECT_EQ(conv4({0x00, 0x00, 0x01, 0x00}, 3, 4), (Bytes4{0x41, 0x10, 0, 0}));
  EXPECT_EQ(conv4({0x41, 0x10, 0, 0}, 4, 3), (Bytes4{0x00, 0x00, 0x01, 0x00}));
  // The converters by name do the same as the table.
  Bytes8 b = nsk_one;
  // Called directly with the same codes, the named converter must give the bytes the table gave.
  d_nsk_to_os390(b.data(), 3, 4);
  EXPECT_EQ(b, os390_one);
}

}  // namespace
