// Message texts and error tables: the foundation library's own message formats,
// the database error table, error texts, escape sequences in configuration texts,
// key names, the message text files under lib/textinf and INI configuration files.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One row of a text table; a table ends with a row whose key is NULL.
typedef struct text_row {
  const char* key;
  const char** target;  // the text pointer that holds the current text
  const char* deftext;  // default text (escapes not yet turned into bytes)
} text_row;

// The foundation library's own message formats (set by init_default_al_text).
extern const char* AL_CANTOPEN;
extern const char* AL_UNEXEOL;
extern const char* AL_BADSETNO;
extern const char* AL_DISCARD;
extern const char* AL_IDENTICAL;
extern const char* AL_OVERLAP;
extern const char* AL_UNEXPEOF;
extern const char* AL_EMPTYSTR;
extern const char* AL_UNKENT;
extern const char* AL_RESNOTFND;
extern const char* AL_BADRESTYPE;
extern const char* AL_VRCN;
extern const char* AL_MAXVRC;
extern const char* AL_MAXRES;

// Sets the AL_* texts from their defaults; only the first call acts.
void init_default_al_text(void);
// Sets the defaults and reads the text file of module al for the language over
// them, when the language differs from the one last loaded.
void init_al_messages(int language);

// Points every target at its default, or at a copy (group A) of the default with
// escapes turned into bytes when that differs.
void init_text_array(text_row* table);
// Reads "lib/textinf/<2 chars of module>text0<language>" (AL_TEXT_LANG, when set,
// gives the language) into the table: 0, or -1 when the file cannot be opened or
// read to its end (the texts read before stay).
int read_text_file(text_row* table, const char* module, int language);
// Prints key and default of every row (up to the first without a default) on stdout.
void dump_text(const text_row* table);

// Called for each entry of a text file with its key and converted text; a
// non-zero result stops the scan and becomes its result.
typedef int (*txtfile_scan_fn)(const char* key, const char* text, void* ctx);
// Scans "lib/textinf/<module>0<language>": the callback's stop value, 0 when every
// entry was passed, -1 without a callback or when the file cannot be opened or read
// to its end.
int TxtfileScan(const char* module, int language, txtfile_scan_fn callback, void* ctx);
// Prints the entries of a text file on stdout.
void TxtfileDump(const char* module, int language);

// Error number of the last operation of the database stack (0 = no error),
// set by the dictionary, the query processor and the database client and shown
// by the log and the events. Numbers up to 1000 are those of the database error
// table; driver errors are carried as their number + 1000.
extern int tdb_errno;

// The database error table: rows of code and text, ended by code 0.
typedef struct tdberror_row {
  int32_t code;
  const char* text;
} tdberror_row;
extern const tdberror_row tdberrors[];

// Text of a database error number: "" for 0, the table text up to 1000, else
// "tdb_errno %d"; above 1000 "database error %d" with code - 1000. Texts with a
// number live in a static buffer until the next call.
const char* tdberrorstr(int code);
// Text of the current errno ("Error %d" when the system has none); errno is kept.
const char* errorstr(void);
// The system text of an error code without a line end, into buf (size bytes), or
// into a static buffer of 256 bytes when buf is NULL; empty for 0 or an unknown code.
char* GetErrorText(uint32_t code, char* buf, uint32_t size);

// Escape sequences into bytes; dst holds at least strlen(src) + 1 bytes. Returns
// the number of bytes written (NULs from escapes included), 0 when the text ends
// in a lone backslash or caret.
int make_string(const char* src, char* dst);
// With filter non-zero a doubled backslash and a resulting NUL stay escaped.
int make_string_filtered(const char* src, char* dst, int filter);

// Bytes into printable escape sequences. mode: base 8, 10 or other (16) plus 100
// (keep blanks), 200 (also keep four-byte characters), 300 (also pass bytes from
// 0x9B up). srclen -1: up to the NUL, at most 8192 bytes; dstlen -1: 8192.
// Returns the number of characters written.
int to_ascii_len(const char* src, char* dst, int mode, int srclen, int dstlen);
int to_ascii(const char* src, char* dst, int mode);  // to_ascii_len(..., -1, -1)
char* unctrl_str(const char* src);                    // mode 108 into a static buffer

// The 16-bit code of one key written as text ("F1", "^A", "\e", "~F2", ...).
uint16_t make_ascii16(const char* spec);

// Reads key of section from the INI file "<installation>/lib/<name>[.ini]" into
// buf (at most size - 1 characters and a NUL); def (NULL = "") when the file,
// the section or the key is missing. Sections and keys compare without regard to
// case, values are trimmed, and a value in a pair of the same quotes (double or
// single) is given without them. Lines longer than 4095 characters are ignored
// (reported). Returns the length copied, or -1 with buf holding the default
// when the path exceeds 119 characters (errno ENAMETOOLONG), buf is unusable
// (EINVAL), the file cannot be opened for another reason than that no readable
// file is there (out of descriptors or memory, an I/O error; reported) or cannot
// be read to its end (reported), or the key's line is
// too long to be read (EOVERFLOW): a value is never given cut at the line.
int ConfigStringGet(const char* name, const char* section, const char* key, const char* def, char* buf,
                    int size);

#ifdef __cplusplus
}
#endif
