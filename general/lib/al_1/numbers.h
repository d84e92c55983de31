// Numbers: locale-independent text to double, decimal rounding with a tolerance
// for binary representation error, tolerant comparison, integer powers and the
// text formatters of doubles. Nothing here reads the process locale.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Size of the buffer that f_format and prt_f assume: enough for a sign, the 309
// integer digits of the largest double, the point and every decimal they write.
#define F_FORMAT_BUFSIZE 352

// Blanks, optional sign, digits with '.' or ',' as decimal point, optional
// exponent, trailing blanks. Anything else gives 0.0; "-" alone gives -0.0.
double tolm_atof(const char* text);

// Decimals a double can still hold for a value of this size: 14 for |v| < 1,
// else floor(14.45 - log10 |v|) (negative from about 2.8e14).
int avail_decimals(double v);

// Rounding modes: 0 truncate, 1 half away from zero, 2 away from zero; any other
// mode truncates without tolerance. The decimals are 0 or more.
// 0, or -1 (out untouched) when out is null or the value cannot carry the decimals.
int d_p_round(double* out, double value, int decimals, int mode);
double b_round(double value, int decimals, int mode);  // value unchanged on failure
double halfadj(double value, int decimals);            // b_round(value, decimals, 1)
// The same with float precision (at most 6 significant decimals).
int f_p_round(double* out, double value, int decimals, int mode);
double f_round(double value, int decimals, int mode);

// -1, 0 or 1; differences below 0.9999 x tol count as equal (tol 0: equal gives 1).
int double_cmp(double a, double b, double tol);
// -1, 0 or 1 with a tolerance chosen from the magnitudes.
int al_double_cmp(double a, double b);

// base to the exponent in 32-bit arithmetic (wraps); 1 for 0, -1 for a negative exponent.
int32_t lpow(int32_t base, int32_t exp);

// Shortest fixed-point text with at most the given decimals (-1 = 6).
// buf must hold F_FORMAT_BUFSIZE bytes.
void f_format(double value, char* buf, int decimals);
// The same into a buffer of size bytes: at most size - 1 characters and a NUL
// (nothing when size is 0). Returns the length of the whole text.
int f_format_n(double value, char* buf, size_t size, int decimals);

// Building blocks of the f, e and g conversions: they write the digits without a
// sign, NUL-terminated, and set *sign (when sign is not null) to 1 for a negative
// value whose digits are not all zero, else 0. Precision -1 means 6. Non-finite
// values give "inf" or "nan". Results are the lengths written.
// prt_f: buf must hold F_FORMAT_BUFSIZE bytes.
int prt_f(double value, char* buf, int prec, int* sign);
// prt_f into size bytes (as f_format_n); returns the length of the whole text.
int prt_f_n(double value, char* buf, size_t size, int prec, int* sign);
// prt_e and prt_g write at most prec + 8 bytes including the NUL (prec -1 counting as 6).
int prt_e(double value, char* buf, int prec, char expchar, int* sign);
int prt_g(double value, char* buf, int prec, char expchar, int* sign);

#ifdef __cplusplus
}
#endif
