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

// ---- Records of character sets and locales --------------------------------

struct yy_expr;

// One run of external codes mapped to a run of internal characters.
typedef struct zss_range {
  uint32_t ext_min, ext_max;    // external codes, inclusive
  uint32_t zss_min, zss_max;    // internal characters
  uint32_t intr_min, intr_max;  // codes inside the display font
  int16_t ext_bytes;            // external bytes of one character, 1-4
  int16_t font;                 // 1-based number in the locale's font list
  uint32_t base;                // internal character = intrinsic code + base
  uint8_t in_op, out_op;        // 1 sub, 2 add, 3 and, 4 or, 5 expression, else none
  uint32_t in_operand, out_operand;
  char* in_expr;
  char* out_expr;
  struct yy_expr* in_compiled;
  struct yy_expr* out_compiled;
} zss_range;

// One character set.
typedef struct zss_charset {
  int number;  // also the slot in the set table
  char* name;
  char* description;
  uint8_t wincharset;       // Windows character set, 1 when no code page is known
  zss_range* ranges;        // ascending external code
  zss_range** by_zss;       // by internal minimum, then internal maximum
  zss_range** by_font;      // by font, then intrinsic minimum
  int nranges;
  int max_ext_bytes;
  int flags;  // bit 0 right to left
} zss_charset;

// The set table: slots indexed by set number and the number of sets.
typedef struct zss_settable {
  zss_charset* sets[256];
  int nsets;
} zss_settable;

// One display font of a locale.
typedef struct zss_setinfo {
  char* name;
  int width;      // screen columns, above 0
  int direction;  // 1 right to left, -1 left to right, 0 the built-in font
} zss_setinfo;

enum { ZSS_LOC_BIDI = 0x01, ZSS_LOC_SINGLEBYTE = 0x02 };

// One locale.
typedef struct zss_locale {
  struct zss_locale* next;  // hash link
  int set;                  // index in the set table
  char* name;
  char* nlsname;  // "NULL" for the empty name
  char* setname;
  zss_setinfo* fonts;
  int nfonts;
  int int_factor, ext_factor;  // 1-4
  // Internal bounds: multibyte strings, then single-byte strings.
  int zss_min, zss_max, zss_fmin, zss_fmax;
  int zss_1b_min, zss_1b_max, zss_1b_fmin, zss_1b_fmax;
  int flags;  // ZSS_LOC_*
  // External bounds in the order of the internal ones.
  uint16_t ext_min, ext_max, ext_fmin, ext_fmax;
  uint16_t ext_1b_min, ext_1b_max, ext_1b_fmin, ext_1b_fmax;
} zss_locale;

// Receives every report of the text library: severity 1 fatal, 2 warning.
typedef void (*zss_error_handler)(int severity, char* message);

// State of the text library.
typedef struct zss_state {
  zss_settable* sets;  // the current set table
  zss_error_handler handler;
  zss_error_handler saved_handler;
  const char* default_error_locale;  // prefix name while no locale is current
  uint8_t abort_read;                // ZSSABORT has been looked up
  int8_t abort_count;
  uint8_t abort_armed;
  uint8_t bidi_ignore;  // screen positions ignore right-to-left reordering
} zss_state;

extern zss_state zss;
extern int zss_errno;          // number of the last report
extern zss_locale locale;      // copy of the current locale
extern zss_charset* curset;    // the current character set
extern int is_iso88591;        // external and internal text coincide for 0-255

// ---- Decoding and encoding -------------------------------------------------

// The character at p; 0 at the terminator and (warning 40) for an incomplete one.
zsswc ZSSmbs2wc(const unsigned char* p);
// Decode the whole string / at most n characters; dst gets a 0 terminator.
int ZSSmbs2wcs(zsswc* dst, const unsigned char* src);
int ZSSmbs2wcs_n(zsswc* dst, const unsigned char* src, int n);
// Decodes at most srcbytes bytes into at most dstslots - 1 characters.
int ZSSmbs_n2wcs_n(zsswc* dst, const unsigned char* src, int srcbytes, int dstslots);
// The next character; NULL at the terminator and for an incomplete character.
unsigned char* ZSSmbnext(const unsigned char* p);
// Complete characters in the string / in its first n bytes.
int ZSSmblen(const unsigned char* s);
int ZSSmblen_n(const unsigned char* s, int n);

// Writes the 1 or 4 bytes of wc, no NUL.
int ZSSwc2mbs(zssmbs dst, zsswc wc);
int ZSSwcs2mbs(zssmbs dst, const zsswc* src);
int ZSSwcs_n2mbs(zssmbs dst, const zsswc* src, int n);
int ZSSwcs2mbs_n(zssmbs dst, const zsswc* src, int dstbytes);
// At most n characters within dstbytes; NUL only when the total is below dstbytes.
int ZSSwcs_n2mbs_n(zssmbs dst, const zsswc* src, int n, int dstbytes);
// Bytes of the internal form of s, without the NUL.
int ZSSwcs_bytes(const zsswc* s);

// ---- Wide strings ------------------------------------------------------------

int ZSSwclen(const zsswc* s);
int ZSSwcseq(const zsswc* a, const zsswc* b);
zsswc* ZSSwcscpy(zsswc* dst, const zsswc* src);
zsswc* ZSSwcscpy_n(zsswc* dst, const zsswc* src, int n);
zsswc* ZSSwcsset(zsswc* dst, zsswc wc, int n);

// ---- Searching ---------------------------------------------------------------

zsswc* ZSSstrchr_wc(const zsswc* s, zsswc wc);
unsigned char* ZSSstrchr_mb(const unsigned char* s, const unsigned char* ch);
unsigned char* ZSSstrchr_ch(const unsigned char* s, zsswc wc);

// ---- Bounds of key ranges (current locale) -----------------------------------

int ZSSmin(void);
int ZSSmax(void);
int ZSSfmin(void);
int ZSSfmax(void);
int ZSS_1B_min(void);
int ZSS_1B_max(void);
int ZSS_1B_fmin(void);
int ZSS_1B_fmax(void);
// Fills exactly n bytes with wc (four-byte forms padded with spaces); no NUL.
void ZSSmbs_replicate(zssmbs dst, zsswc wc, int n);

// ---- Format protection and diagnostics ----------------------------------------

// Copies src, swapping '%' and 0x01 inside four-byte characters; bytes changed.
int ZSSprep_fmt(char* dst, const char* src, int dstsize, int protect);
// Writes formatted internal text to standard error: mode 1 external, 2 readable,
// 0 and 3 unchanged.
int ZSSprintf(int mode, const char* fmt, ...);

// ---- Errors --------------------------------------------------------------------

void zss_error(const char* function, int severity, int code, ...);
void zss_set_error_handler(zss_error_handler h);
void zss_save_error_handler(void);
void zss_restore_error_handler(void);
void zss_set_default_error_locale_name(const char* name);
const char* ZSSerrorstr(int code);
void ZSSbidi_ignore_on(void);
void ZSSbidi_ignore_off(void);

// ---- Case and width ------------------------------------------------------------

// Changes the case of s in place, within n bytes and up to the NUL.
void ZSSstr_toupper(zssmbs s, int n);
void ZSSstr_tolower(zssmbs s, int n);

// Display columns of the first n bytes of s, up to the NUL.
int ZSSmbs_width_n(const unsigned char* s, int n);

// ---- Locales and external text ---------------------------------------------------

// Installs the built-in default locale: 1 when installed now, 0 when it already was.
int ZSSset_default_locale(void);

// Converts internal text to the external encoding of the current locale's
// character set, NUL-terminated; returns the bytes written (without NUL). dst
// must hold the whole result: callers with a buffer use the sized form.
int ZSSzssmbs2extmbs(char* dst, const unsigned char* src);
// The same into dst of dstsize bytes: at most dstsize - 1 bytes and the NUL, the
// text cut before the first character whose external bytes do not fit.
int ZSSzssmbs2extmbs_sized(char* dst, const unsigned char* src, int dstsize);
// Converts a wide string to external text, NUL-terminated; bytes written.
int ZSSzsswcs2extmbs(char* dst, const zsswc* src);

#ifdef __cplusplus
}
#endif
