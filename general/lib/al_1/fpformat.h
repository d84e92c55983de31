// Stored floating-point formats: IEEE 754 values in rows and messages are kept
// least significant byte first, whatever the machine. A second facility converts
// 4- and 8-byte real values in place between four machine formats.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Stored form: 4 bytes (single precision) or 8 bytes (double precision), least
// significant byte first.
void float_in(double value, void* buf);  // value rounded to single precision
float float_out(const void* buf);
void double_in(double value, void* buf);
double double_out(const void* buf);

// Format codes of the converters:
//   1 IEEE 754, most significant byte first
//   2 IEEE 754, least significant byte first (the stored form)
//   3 NSK: sign, fraction, 9-bit exponent (bias 256), most significant byte first
//   4 OS390 hexadecimal floating point, most significant byte first

// Converts a 4-byte (float) or 8-byte (double) buffer in place from one format
// to another. Codes outside 1 to 4 leave the buffer as it is. Overflows are
// reported under keyword "FPE"; the NSK converters then raise SIGFPE.
void al_convert_float(void* buf, int from, int to);
void al_convert_double(void* buf, int from, int to);

// The converters of the two tables; each takes (buffer, from, to). A converter
// that reads IEEE reads it least significant byte first when from is 2, one that
// writes IEEE writes it least significant byte first when to is 2.
void flt_convert_none(void* buf, int from, int to);
void dbl_convert_none(void* buf, int from, int to);
void flt_swap_bytes(void* buf, int from, int to);
void dbl_swap_bytes(void* buf, int from, int to);
void f_ieee_to_nsk(void* buf, int from, int to);
void f_nsk_to_ieee(void* buf, int from, int to);
void d_ieee_to_nsk(void* buf, int from, int to);
void d_nsk_to_ieee(void* buf, int from, int to);
void f_ieee_to_os390(void* buf, int from, int to);
void f_os390_to_ieee(void* buf, int from, int to);
void d_ieee_to_os390(void* buf, int from, int to);
void d_os390_to_ieee(void* buf, int from, int to);
void f_nsk_to_os390(void* buf, int from, int to);
void f_os390_to_nsk(void* buf, int from, int to);
void d_nsk_to_os390(void* buf, int from, int to);
void d_os390_to_nsk(void* buf, int from, int to);

#ifdef __cplusplus
}
#endif
