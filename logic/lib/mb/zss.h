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
// Copies a printf format, writing each '%' inside a four-byte character as "%%"
// so that the formatter gives the byte back unchanged; at most dstsize - 1
// bytes, never cutting a character. Returns the number of '%' doubled.
int ZSSprotect_fmt(char* dst, const char* src, int dstsize);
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

// ---- Character-set file, ranges and allocation --------------------------------

// Reads the compiled character sets of the file at path (relative to the
// installation) and makes them current: 0, or -1.
int ZSSread_compiled_data(const char* path, int load_shared, int verbose);
// Writes the current set table in the same format: the close result, or -1.
int ZSSwrite_compiled_data(const char* path);

// Conversion arithmetic of one range.
zsswc calc_in(uint32_t ext, const zss_range* r);
uint32_t calc_out(zsswc wc, const zss_range* r);
uint32_t calc_ext_intrinsic(uint32_t ext, const zss_range* r);
uint32_t calc_zss_intrinsic(zsswc wc, const zss_range* r);
zsswc calc_zss_from_intrinsic(uint32_t code, const zss_range* r);

// Lookups; a miss is NULL, or -1 for set numbers.
int zss_find_set(const char* name);
zss_range* zss_find_in_range(uint32_t ext);
zss_range* zss_find_in_range_id(int set, uint32_t ext);
zss_range* zss_find_out_range(zsswc wc);
zss_range* zss_find_out_range_id(int set, zsswc wc);
int zss_find_zss(zsswc wc, zss_charset** set, zss_range** range);
zss_range* zss_find_i_range(uint32_t code, int font);

// Allocation hook of the library (zss_malloc at start) and its helpers.
typedef void* (*zss_alloc_fn)(unsigned size);
void ZSSset_alloc(zss_alloc_fn hook);
void* ZSSmalloc(unsigned size);
char* ZSSstrsave(const char* s);
void* zss_malloc(unsigned size);
char* zss_strsave(const char* s);
void* zss_pool_alloc(unsigned size);
void* zss_pool_realloc(void* p, unsigned size);
void zss_free_pool(void);

// Windows character sets of code pages and locale names.
int zss_codepage2charset(unsigned codepage);
int zss_locale2charset(const char* name);
int zss_get_win32charset(void);
const unsigned char* zss_get_CharWidthZeroMap(void);
int zss_count_CharsWidthZero(const char* ext);

// ---- Locales and start-up --------------------------------------------------------

// One character's font, byte count, intrinsic and external code.
typedef struct zss_charinfo {
  uint16_t font;   // 1-based
  uint16_t bytes;  // 1 for an intrinsic code below 256, else 2
  uint32_t intrinsic;
  uint16_t external;
} zss_charinfo;

enum { ZSS_SHARED_SETS = 1, ZSS_SHARED_LOCALES = 2 };

// Size of the path buffers handed to UNIread_mapping_table.
enum { ZSS_PATHSIZE = 1024 };

int ZSSinitialize(zss_error_handler handler);
int ZSSsetlocale(const char* name, zss_error_handler handler);
int ZSSread_locales(int load_shared, int verbose);
zss_locale* ZSSfind_locale(const char* name);
int ZSSenumerate_locales(int (*fn)(zss_locale* rec, void* arg), void* arg);
void ZSSloop_locales(void (*fn)(zss_locale* rec));
// Installs the built-in default locale: 1 when installed now, 0 when it already was.
int ZSSset_default_locale(void);
int ZSSreset_default_locale(void);
int ZSSenablewarnings(int on);
void ZSSdontreadunicode(void);
void ZSSsilent(int on);
int ZSSzssmb_charinfo(zss_charinfo* info, const unsigned char* p);
int ZSSzsswc_charinfo(zss_charinfo* info, zsswc wc);
int ZSSextmb_charinfo(zss_charinfo* info, const char* ext);
int ZSSextwc_charinfo(zss_charinfo* info, unsigned ext);
zss_setinfo* ZSSsetinfo(int font);
int ZSSchval2zsswc(unsigned code, int font);
int ZSSchval2zssmb(unsigned code, int font, zssmbs dst);
int ZSSisvalidwc(zsswc wc);
typedef int (*zss_enum_fn)(unsigned ext_min, unsigned ext_max, zsswc zss_min, zsswc zss_max);
int ZSSenum_charset(zss_enum_fn fn);
int ZSSenum_charset_n(int set, zss_enum_fn fn);
int ZSSget_nsets(void);
zss_charset* ZSSget_setinfo(int set);
int ZSSget_charinfo(zsswc wc);
int ZSSis_shared(void);
void ZSSset_shared(int bits);
int ZSSload_in_shared_memory(int verbose);
// Installation-relative names of the character-set and locale files (64 bytes).
void GetZssOFilename(char* dst);
void GetZssLocFilename(char* dst);
// 1 when the processor stores the low byte of a 16-bit number first, else 2.
extern int zss_byteorder;
// Set at initialisation when OLD_BIDI is set.
extern int zss_old_bidi;

// ---- External conversions ------------------------------------------------------

// External to internal.
int ZSSextmbs_n2zssmbs_n(zssmbs dst, const char* src, int srcbytes, int dstbytes, int skip);
int ZSSextmbs_n2zssmbs_n_id(zssmbs dst, const char* src, int srcbytes, int dstbytes, int skip, int set);
int ZSSextmbs_n2zssmbs(zssmbs dst, const char* src, int srcbytes);
int ZSSextmbs_n2zssmbs_n_nonull(zssmbs dst, const char* src, int srcbytes, int dstbytes, int skip);
int ZSSextmbs2zsswcs_n(zsswc* dst, const char* src, int n);
int ZSSextmbs2zsswcs(zsswc* dst, const char* src);
int ZSSextmbs2extwcs_n(unsigned short* dst, const char* src, int n);
int ZSSextmbs2extwcs(unsigned short* dst, const char* src);
// At most 8191 characters; dst must hold 4 * 8191 + 1 bytes.
int ZSSextmbs2zssmbs(zssmbs dst, const char* src);
int ZSSextmbs2zssmbs_n(zssmbs dst, const char* src, int dstbytes, int n);
int ZSSis_extmbs_leadbyte(int b);
zsswc ZSSextwc2zsswc_id(unsigned ext, int set);
zsswc ZSSextwc2zsswc(unsigned ext);
int ZSSextmbs_clean(char* s, int n);

// External codes to external bytes.
int ZSSextwcs2extmbs_n(char* dst, const unsigned short* src, int dstbytes);
int ZSSextwcs2extmbs(char* dst, const unsigned short* src);
int ZSSextwc2extmbs(char* dst, unsigned short ext);

// Internal to external. ZSSzssmbs2extmbs: NUL-terminated, bytes written without
// the NUL; dst must hold the whole result, callers with a buffer use the sized
// form, which writes at most dstsize - 1 bytes and the NUL, the text cut before
// the first character whose external bytes do not fit.
int ZSSzssmbs2extmbs(char* dst, const unsigned char* src);
int ZSSzssmbs2extmbs_sized(char* dst, const unsigned char* src, int dstsize);
int ZSSzssmbs_n2extmbs_n(char* dst, const unsigned char* src, int srcbytes, int dstbytes);
int ZSSzssmbs_n2extmbs_n_id(char* dst, const unsigned char* src, int srcbytes, int dstbytes, int set);
int ZSSzssmbs2extmbs_n(char* dst, const unsigned char* src, int dstbytes);
int ZSSzssmbs_nb2extmbs_nb(char* dst, const unsigned char* src, int* srcbytes, int dstbytes);
int ZSSzssmbs_nb2extmbs_nb_id(char* dst, const unsigned char* src, int* srcbytes, int dstbytes, int set);
int ZSSzssmbs_n2extmbs_n_nonull(char* dst, const unsigned char* src, int srcbytes, int dstbytes, int skip);
int ZSSzssmbs_clean(zssmbs s, int n);
// The whole wide string, NUL-terminated; no bound on dst (4 bytes a character).
int ZSSzsswcs2extmbs(char* dst, const zsswc* src);
int ZSSzsswc2extmbs(char* dst, zsswc wc);
int ZSSzsswc2extmbs_id(char* dst, zsswc wc, int set);
int ZSSzsswcs2extmbs_n(char* dst, const zsswc* src, int n);
unsigned ZSSzsswc2extwc(zsswc wc);
int ZSSzsswcs2extwcs(unsigned short* dst, const zsswc* src);
int ZSSzsswcs2extwcs_n(unsigned short* dst, const zsswc* src, int n);

// ---- Unicode and UTF-8 -----------------------------------------------------------

// Maps of the current set: native to Unicode and Unicode to native, 65535 entries.
extern unsigned short* pNat2Uni;
extern unsigned short* pUni2Nat;

// which 1 reads the Unicode-to-native map, 2 the native-to-Unicode map; path
// holds ZSS_PATHSIZE bytes (UNI_2_NAT / NAT_2_UNI may replace it).
int UNIread_mapping_table(char* path, int load_shared, int verbose, int which);
int ZSSzssmbs_n2utf8_n(char* dst, const unsigned char* src, int dstbytes, int srcbytes, int nul_as_two);
int ZSSutf8_n2zssmbs_n(zssmbs dst, const char* src, int dstbytes, int srcbytes);
int ZSSutf82zssmbs_n(zssmbs dst, const char* src, int dstbytes);
int ZSSutf8_n2zssmbs(zssmbs dst, const char* src, int srcbytes);
int ZSSutf82zssmbs(zssmbs dst, const char* src);
int ZSSunicode_n2utf8_n(char* dst, const unsigned short* src, int dstbytes, int srcbytes, int nul_as_two,
                        int byteorder);
int ZSSunicode_n2utf8(char* dst, const unsigned short* src, int srcbytes, int nul_as_two, int byteorder);
int ZSSunicode2utf8_n(char* dst, const unsigned short* src, int dstbytes, int nul_as_two, int byteorder);
int ZSSunicode2utf8(char* dst, const unsigned short* src, int nul_as_two, int byteorder);
int ZSSutf8_n2unicode_n_utf8count(unsigned short* dst, const char* src, int dstbytes, int srcbytes, int byteorder,
                                  int* count);
int ZSSutf8_n2unicode_n(unsigned short* dst, const char* src, int dstbytes, int srcbytes, int byteorder);
int ZSSutf82unicode_n(unsigned short* dst, const char* src, int dstbytes, int byteorder);
int ZSSutf8_n2unicode(unsigned short* dst, const char* src, int srcbytes, int byteorder);
int ZSSutf82unicode(unsigned short* dst, const char* src, int byteorder);
int ZSSzssmbs_n2unicode_n(unsigned short* dst, const unsigned char* src, int dstbytes, int srcbytes, int byteorder);
int ZSSunicode_n2zssmbs_n(zssmbs dst, const unsigned short* src, int dstbytes, int srcbytes, int byteorder);
int ZSSextmbs_n2unicode_n(unsigned short* dst, const char* ext, int dstbytes, int srcbytes, int byteorder);
int ZSSunicode_n2extmbs_n(char* dst, const unsigned short* src, int dstbytes, int srcbytes, int byteorder);

// ---- Display width -------------------------------------------------------------

// Escape-sequence recogniser: 0 ordinary byte, 1 a sequence starts, 2 inside one.
// Every walk of internal text feeds it characters, not bytes: a four-byte
// character (its lead byte 0x9B wherever it stands, inside a sequence too) is
// one input that matches none of the table's bytes (the walks pass 256).
int esc_seq(int byte, int* state, int* count);
int ZSSwc_width(zsswc wc);
int ZSSmb_width(const unsigned char* p);
int ZSSwcs_width(const zsswc* s);
// Display columns of the first n bytes of s, up to the NUL.
int ZSSmbs_width_n(const unsigned char* s, int n);
int ZSSmbs_width(const unsigned char* s);
zsswc ZSSmbs_index_wc(const unsigned char* s, int nbytes, int i);
unsigned char* ZSSmbs_index_mb(const unsigned char* s, int nbytes, int i);
int ZSSmbs_index_off(const unsigned char* s, int nbytes, int i);
int ZSSwcs_scrpos(const zsswc* s, int pos, unsigned short* widths, int flags);
int ZSSwcs_strpos(const zsswc* s, int col);
// As ZSSwcs_strpos; when the result is -1, *total gets the total width.
int ZSSwcs_strpos_total(const zsswc* s, int col, int* total);
int ZSSmbs_scrpos(const unsigned char* s, int nbytes, int pos);
int ZSSmbs_strpos(const unsigned char* s, int nbytes, int col);
int ZSSmbsfilter(zssmbs dst, const unsigned char* src, int srcbytes, int dstbytes, int flags);
int ZSSdisplay(char* dst, const unsigned char* src, int srcbytes, int dstbytes, int columns, char** end, int fill,
               int flags);

// ---- Case, classification and collation -----------------------------------------

// Class bitmaps: bit ch & 7 of byte ch >> 3.
extern unsigned char iso8859_space[32];
extern unsigned char iso8859_digit[32];

int iso_islower(int ch);
int iso_isupper(int ch);
int iso_isspace(int ch);
int iso_isdigit(int ch);
int iso_toupper(int ch);
int iso_tolower(int ch);
int iso_weight(int ch);
int iso_charcmp(int a, int b);
void set_iso_weight(int ch, int w);
void set_iso_lower(int ch, int l);
void set_iso_upper(int ch, int u);
void set_iso_space(int ch, int on);
void set_iso_digit(int ch, int on);
void init_iso_defaults(void);
void init_iso(const char* locale_name);
int iso_strcmp(const unsigned char* a, const unsigned char* b);
int iso_stricmp(const unsigned char* a, const unsigned char* b);
int iso_strncmp(const unsigned char* a, const unsigned char* b, int n);
int iso_strcmp_len(const unsigned char* a, const unsigned char* b, int alen, int blen);
int iso_Strcmp(const unsigned char* a, const unsigned char* b, int alen, int blen);
int iso_strcmp_ignore_space(const unsigned char* a, const unsigned char* b);
int iso_strcmp_len_ignore_space(const unsigned char* a, const unsigned char* b, int n);

zsswc ZSSwc_tolower(zsswc wc);
zsswc ZSSwc_toupper(zsswc wc);
int ZSSwc_islower(zsswc wc);
int ZSSwc_isupper(zsswc wc);
int ZSSwc_isspace(zsswc wc);
int ZSSwc_isdigit(zsswc wc);
// Changes the case of s in place, within n bytes and up to the NUL.
void ZSSstr_toupper(zssmbs s, int n);
void ZSSstr_tolower(zssmbs s, int n);
int ZSSmbseq(const unsigned char* a, const unsigned char* b);
int ZSSmbseq_n(const unsigned char* a, const unsigned char* b, int n);
// Cuts trailing white space of a wide string in place.
zsswc* ZSSwcsstrip(zsswc* s);

uint32_t ZSSwc_weight(zsswc wc);
int ZSSwc_charcmp(zsswc a, zsswc b);
int ZSSmbs_strcmp(const unsigned char* a, const unsigned char* b);
int ZSSmbs_strncmp(const unsigned char* a, const unsigned char* b, int n);
int ZSSmbs_Strcmp(const unsigned char* a, const unsigned char* b, int alen, int blen);
int ZSSmbs_strcmp_len(const unsigned char* a, const unsigned char* b, int alen, int blen);
int ZSSmbsncmp(const unsigned char* a, const unsigned char* b, int n);
int ZSSmbs_strcmp_with_padding(const unsigned char* a, int alen, const unsigned char* b, int blen);
int ZSSmbs_strequal_with_padding(const unsigned char* a, int alen, const unsigned char* b, int blen);
int ZSSzss_xfrm(const unsigned char* src, int srcbytes, unsigned* dst, int n);
int ZSSmbs_n2weights_n_nonull(const unsigned char* src, char* dst, int srcbytes, int dstbytes);

// ---- Right-to-left text --------------------------------------------------------

// Switch of the bidirectional algorithm (resource unicode_l2d).
extern int32_t unicode_l2d;

int ZSSbidi_locale(void);
int ZSSisASCII(const unsigned char* s, int n);
int ZSSisBIDI_wc(zsswc wc);
int ZSSisBIDI(const unsigned char* s, int n);
int ZSSisBIDI_wcs(const zsswc* s, int n);
int old_ZSSisBIDI(const unsigned char* s, int n);
int old_ZSSisBIDI_wc(zsswc wc);
int old_ZSSisBIDI_wcs(const zsswc* s, int n);
void ZSSreverse_zssmbs(zssmbs dst, const unsigned char* src, int n);
void ZSSfield_reverse_zsswcs(zsswc* dst, const zsswc* src, int n, unsigned short* map);
void ZSSfield_reverse_zssmbs(zssmbs dst, const unsigned char* src, int n);
void ZSSbidi_reverse_zssmbs(zssmbs dst, const unsigned char* src, int n);
int ZSSmirror(char* s, int n);
void ZSSset_mirror_characters(const char* table);
void ZSSbidi_init(void);

#ifdef __cplusplus
}
#endif
