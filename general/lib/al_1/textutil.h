// Text, path and argument helpers.
#pragma once
#include <stdint.h>

#include "winsec.h"

#ifdef __cplusplus
extern "C" {
#endif

// Strings.
char* strip(char* s);             // trailing blanks removed in place
char* strip_whitespace(char* s);  // trailing tab, LF, VT, FF, CR and blanks removed in place
void str_toupper(char* s);        // in place, through the text library
void str_tolower(char* s);
// Copies src until its NUL has been copied or n bytes are copied. With terminate,
// a NUL goes at the stop point and the address behind it is returned (dst holds
// n + 1 bytes); else the stop point is returned.
char* ncopystr(char* dst, const char* src, int n, int terminate);
int pos(const char* str, const char* sub);   // 1-based first occurrence, 0 = none
int rpos(const char* str, const char* sub);  // 1-based last occurrence, 0 = none
void ltos(int32_t value, char* buf);         // decimal text, buf holds 12 bytes
int dte(char* buf);  // local time as MMDDYYhhmmss (buf holds 13 bytes); 12

// Field alignment of internal text, never splitting a four-byte character. src
// holds srclen bytes or ends earlier at a NUL; dst NULL works in place on src
// with dstsize = srclen + 1.
int str_lshift(char* src, int srclen, char* dst, int dstsize);
int str_rshift(char* src, int srclen, char* dst, int dstsize);
int str_cshift(char* src, int srclen, char* dst, int dstsize);

// Paths; '/' and '\' are both separators.
int PathIsAbsolute(const char* p);
char* FindFirstSlash(const char* p);
char* FindLastSlash(const char* p);
char* al_basename(const char* path);  // behind the last separator, host part ("host!") skipped
// The directory part into buf (at most size - 1 bytes); buf NULL: a static buffer.
char* al_dirname(const char* path, char* buf, int size);
// Absolute form of path with "./", "../" and doubled separators resolved;
// -1 when "../" climbs above the root, or for a relative path when the current
// directory cannot be had.
int make_absolute_path(const char* path, char* out);

// Arguments. Vectors are NULL-terminated.
// Splits a command line by the quoting rules of the system's programs into one
// freeable block of the default group (vector, then the strings); *argc gets the
// count. NULL for a NULL line or when memory cannot be had.
char** al_parse_commandline(const char* line, int* argc);
// Replaces argc and argv by a copy held in one freeable block of the default group.
void reparse_commandline(int* argc, char*** argv);
char** make_arglist(const char* str, const char* seps, const char* skipchars, int collapse);
char** fill_arglist(char** argv, int maxargs, char* buf, int bufsize, char* str, const char* seps,
                    const char* skipchars, int collapse);
char** modify_arglist(char** argv, int maxargs, char* str, const char* seps, const char* skipchars, int collapse);
char** split_string(const char* str);  // blanks separate, double quotes group
void destroy_arglist(char** argv);

// Processes and named objects.
int32_t un_ftok(const char* path, int id);  // key of a named shared object, -1 for id 0

typedef struct un_tms {
  int32_t utime;   // user CPU time of this process, ms
  int32_t stime;   // system CPU time, ms
  int32_t cutime;  // children's user time (always 0)
  int32_t cstime;  // children's system time (always 0)
} un_tms;
// Fills t and returns the milliseconds since boot (modulo 2^31), or -1.
int32_t un_times(un_tms* t);

// Attributes whose descriptor lets every user open, wait on, signal, read and
// write a named object, and nobody change its security or owner. 1, or 0.
int WinSecurityAllowAll(hal_security_attributes* sa, hal_security_descriptor* sd);

#ifdef __cplusplus
}
#endif
