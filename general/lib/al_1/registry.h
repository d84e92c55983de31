// Registry and installation environment: the installation's name and directory,
// values below the installation key "SOFTWARE\Tolm\<name>" of HKEY_LOCAL_MACHINE,
// and the environment block of a process started for an installation.
//
// Registry calls return 1 on success and 0 on failure with the reason in errno;
// nothing is reported through the message log.
#pragma once
#include <stdint.h>

#include "hal_registry.h"

#ifdef __cplusplus
extern "C" {
#endif

// Installation name: set by SetTseName, else TSE_NAME (unset or empty: "Tse"); with
// the path switch on, the installation whose "TSE" value is GetTse(). Cached.
const char* GetTseName(void);
void SetTseName(const char* name);

// Installation directory: set by SetTse, else TSE (empty when unset). With the path
// switch on: the program's own path cut before its first "/bin/", else the generic
// directory, else the current directory. Cached.
const char* GetTse(void);
void SetTse(const char* path);  // a non-empty path becomes the cached directory
void EnableTseFromPath(void);   // turns the path switch on

// The "TSE" value of the named installation into buf; buf, or NULL.
char* GetTseForTseName(const char* name, char* buf, int size);
// The first installation whose "TSE" value names the directory tse ('/' and '\'
// taken as the same, and letters of either case) into buf; buf, or NULL with
// buf empty.
char* GetTseNameForTse(const char* tse, char* buf, int size);

// The machine's generic installation directory "<root>/tolm", the root named by
// TOLM_SYSTEM_DIR (default "/opt"); 1, or 0 when buf is too small, with a message
// in errbuf (when given).
int GetGenericTolmDirectory(char* buf, int size, char* errbuf, int errsize);
// Always 0: the registry of another host cannot be reached; errbuf tells why.
int GetGenericTolmDirectoryOnRemoteHost(const char* host, char* buf, int size, char* errbuf, int errsize);

// Separators in place: '\' to '/', or '/' to '\'. Each returns s.
char* unixname(char* s);
char* windowsname(char* s);
char* win32name(char* s);

// Values below "SOFTWARE\Tolm[\installation][\subkey]" (a NULL or empty installation
// or subkey is left out; key paths are at most 255 characters). The forms without Ex
// use the installation GetTseName().
int RegIntSetEx(const char* installation, const char* subkey, const char* name, int value);
int RegIntSet(const char* subkey, const char* name, int value);
// A double-word value (4 bytes) into *value.
int RegIntGetEx(const char* installation, const char* subkey, const char* name, int* value);
int RegIntGet(const char* subkey, const char* name, int* value);
// A string value with its NUL; text NULL deletes the value, name NULL deletes the key
// named by the last component of the path.
int RegStringSetEx(const char* installation, const char* subkey, const char* name, const char* text);
int RegStringSet(const char* subkey, const char* name, const char* text);
int RegStringSetExEx(HKEY root, const char* path, const char* name, const char* text);
// The general form: name NULL deletes the key of the last '\' component of path
// (after opening or creating its parent; a path without '\' fails); data NULL
// deletes the value; else data is stored with the size and type given.
int RegStringSetExEx2(HKEY root, const char* path, const char* name, const void* data, uint32_t size,
                      uint32_t type);
// count texts as one multi-string (each text and its NUL, then a NUL); 2048 bytes or
// more fail without writing.
int RegMultiStringSetEx(const char* installation, const char* subkey, const char* name, int count,
                        const char* const* texts);
int RegMultiStringSet(const char* subkey, const char* name, int count, const char* const* texts);
// A value as text into buf (size bytes): strings (at most 1023 characters) with
// %NAME% references to the process environment expanded, a double word in decimal,
// other types as their bytes.
int RegStringGetEx(const char* installation, const char* subkey, const char* name, char* buf, int size);
int RegStringGet(const char* subkey, const char* name, char* buf, int size);
// A multi-string into buf, split into list: *count is the capacity of list on entry
// and the number of texts on return. More texts than the capacity fail with the
// first *count texts filled.
int RegMultiStringGetEx(const char* installation, const char* subkey, const char* name, int* count, char** list,
                        char* buf, int size);
int RegMultiStringGet(const char* subkey, const char* name, int* count, char** list, char* buf, int size);

// Copies a key with its values and all subkeys; the destination is created.
int RegCopyKey(HKEY srcroot, const char* srcpath, HKEY dstroot, const char* dstpath);
// Deletes a key with everything below it (a NULL or empty path fails).
int RegDelKey(HKEY root, const char* path);
int RegDelTolmKeyEx(const char* installation, const char* subkey);
int RegDelTolmKey(const char* subkey);

// The installation's environment.
typedef int (*tse_env_callback)(void* ctx, const char* name, const char* value);  // non-zero stops
typedef const char* (*tse_env_lookup)(void* ctx, const char* name);               // NULL: unknown

// Calls callback for ("TSE_NAME", name) and ("TSE", tse) when with_base is set, then
// for every value of "SOFTWARE\Tolm\<name>\Environment". A value named Path (any
// case) without "%PATH%" gets ":%PATH%" appended (only "%PATH%" when it is empty or
// ends with ':'); strings are expanded with ExpandEnvString when lookup is given; a
// double word is passed as its decimal text. NULL name or tse: GetTseName(),
// GetTse(). 0 all passed, 1 the callback stopped, 2 the Environment key cannot be
// opened or queried, 3 a value cannot be read or expanded.
int EnumTseEnvironment(int with_base, const char* name, const char* tse, tse_env_callback callback,
                       tse_env_lookup lookup, void* ctx);

// Copies src to dst (size bytes, always terminated) replacing each %NAME% found:
// with with_base TSE_NAME and TSE (any case) give name and tse, other names go to
// lookup. An unknown or empty reference is copied as it is. 0, or -1 when the
// output was cut.
int ExpandEnvString(const char* src, char* dst, int size, int with_base, const char* name, const char* tse,
                    tse_env_lookup lookup, void* ctx);

// Environment blocks: "name=value" entries, each ended by a NUL, the block ended by
// an empty entry, sorted by name without regard to case; freeable blocks of the
// default memory group.
//
// The process environment plus the installation's variables (EnumTseEnvironment
// with base, references expanded from the block). NULL when the store cannot be
// read, a value cannot be read or expanded, a value's name cannot be a variable's
// (EINVAL), or memory runs out; an installation without an Environment key gets
// the process environment with TSE_NAME and TSE.
char* CreateTseEnvBlock(const char* name, const char* tse);
// A new block with name=value in its place (an entry of the same name in any case
// is replaced; any spelling of "path" is written PATH); the old block is freed. NULL
// when no memory, or (EINVAL) when name is empty or holds '=', which would set
// another variable; the old block is then kept. A NULL block is an empty one.
char* AddVarToTseEnvBlock(char* block, const char* name, const char* value);
// The value of the entry of that name (any case), or NULL.
const char* GetVarFromTseEnvBlock(const char* block, const char* name);
void FreeTseEnvBlock(char* block);
// ctx points at the block pointer. The adder returns 0, or 1 when the variable
// cannot be added (no memory, a name refused).
int AddVarToTseEnvBlockCb(void* ctx, const char* name, const char* value);
const char* GetVarFromTseEnvBlockCb(void* ctx, const char* name);

// src between double quotes into dst, unchanged when it begins with one; 0 when dst
// is NULL or holds less than strlen(src) + 3 bytes.
int QuoteString(const char* src, char* dst, int size);

#ifdef __cplusplus
}
#endif
