// Installation, versions and process identity.
#pragma once
#include <stdio.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*fatal_handler_fn)(const char* file, int line, const char* text);

// The installation directory (GetTse), cached: backslashes turned into '/' unless raw
// or a client mode is on; a final '/' removed unless the text is only "/".
const char* get_tse(void);
const char* get_tse_ex(int raw);
// A non-empty path drops the cached converted directory and becomes the installation.
void set_tse(const char* path);

// The temporary directory, cached per raw flag: TSE_TMP when readable and writable,
// else the installation's tmp directory when it is, else TMPDIR or "/tmp".
const char* get_tse_tmp(void);
const char* get_tse_tmp_ex(int raw);

// Opens a file relative to the installation: the formatted name (at most 511
// characters, else NULL with ENAMETOOLONG) is split at ';' and each alternative tried
// as ${TSE}/alternative and then on the remote installation ${TSE_REM}!${TSE}/
// alternative. open_tse_file reads ("rt"); flags bit 1 leaves the remote candidates
// out.
STREAM* open_tse_file(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
STREAM* open_tse_file_ext(const char* fmt, const char* mode, ...) __attribute__((format(printf, 1, 3)));
STREAM* open_tse_file_ext2(const char* fmt, const char* mode, int flags, ...)
    __attribute__((format(printf, 1, 4)));

// Size of the result of expand_tolm_prog.
enum { TOLM_PROG_MAX = 1024 };
// The path of an installation program with the release suffix into out
// (TOLM_PROG_MAX bytes): TSE_BIN/<prog><release> when that exists, else
// <installation>/bin/<prog><release>. 1 when the file exists, else 0.
int expand_tolm_prog(const char* prog, char* out);

// The release: 62 stored, "6.2" given (a static buffer).
void set_release(int n);
const char* get_release(void);

// An environment variable of the installation (getenv outside the client mode).
char* getvar(const char* name);
// Puts name=value into the process environment; with overwrite 0 an existing
// variable is left alone. 0 or -1.
int tolm_setenv(const char* name, const char* value, int overwrite);

// This host's name: TSE_HOSTNAME, else the resource hostname, else the system's name;
// empty when none is known. One static buffer.
const char* getsyshostname(void);
const char* getsyshostsysname(void);  // ""
const char* getsyshostrelease(void);  // ""
const char* getsyshostversion(void);  // ""

// Version texts: 0 port number, 3 "Intel", 4 "Win32", 8 porting set, 9 release,
// 10 copyright, 11 product name, 12 and 13 the tools version, any other "unknown".
const char* get_version(int field);
// Version lines on standard error; records are NULL-terminated tables of version
// texts whose first 10 characters are a marker ("@(#)" and a six-character tag).
void print_version(int flag);
void print_version_ex(int flags, const char* const* records);
void print_configspec(const char* const* records);
void print_configspec_ex(FILE* stream, const char* const* records);  // when CONFIGSPEC is "PRINT"
void print_lib_version(const char* const* records);
void print_lib_configspec(const char* const* records);

// Process start-up, the first call only: fault handler (unless CORE is set), default
// locale, program name and process set from argv0, processor affinity.
void BaseInit(const char* argv0);
void BaseInitNoWin32ProcessAffinity(void);  // before BaseInit: no affinity
// The program name: the base name of argv0 cut at its first '+' and first '.', at
// most 31 characters ("UNKNOWN" before start-up).
const char* BasePrognameGet(void);
// The process set: the text between '<' and '>' of argv0 when it holds
// "<...@...>" (or "<...:...>"), else "user@host:pid"; at most 127 characters.
const char* BaseProcessSetGet(void);
void BaseProcessSetSet(const char* argv0);

// Installs the handler that Fatal calls after reporting; NULL removes it.
void FatalHandlerSet(fatal_handler_fn fn);
// Formats the message (at most 1023 characters), reports it through log_mesg with
// keyword "Fatal", then calls the fatal handler. Does not end the process.
void Fatal(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// The client mode and its print variant (never switched on in this system).
void BaseSetTw(void);
void BaseSetTwPrint(void);
int BaseIsTW(void);
int BaseIsTwPrint(void);

#ifdef __cplusplus
}
#endif
