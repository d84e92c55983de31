// Internal multibyte text: a NUL-terminated byte string in which a character below
// 256 other than 0x9B takes one byte and any other character four bytes (0x9B, a
// set byte and two code bytes).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned char* zssmbs;
typedef uint32_t zsswc;

// Changes the case of s in place, within n bytes and up to the NUL.
void ZSSstr_toupper(zssmbs s, int n);
void ZSSstr_tolower(zssmbs s, int n);

// Display columns of the first n bytes of s, up to the NUL.
int ZSSmbs_width_n(const unsigned char* s, int n);

// Installs the built-in default locale: 1 when installed now, 0 when it already was.
int ZSSset_default_locale(void);

#ifdef __cplusplus
}
#endif
